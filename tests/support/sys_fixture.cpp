#include "support/sys_fixture.h"

#include "datafile/sys_file_writer.h"
#include "platform/byte_io.h"

namespace pellucida::testing {

VariableName layoutName(const std::string& typed) {
  VariableName name;
  name.fill(' ');
  std::size_t base = typed.find_first_of("($");
  if (base == std::string::npos) base = typed.size();
  const std::size_t start = base <= 8 ? 8 - base : 0;
  for (std::size_t i = 0; i < typed.size() && start + i < name.size(); ++i) name.at(start + i) = typed[i];
  return name;
}

std::string sysFile(const std::vector<std::string>& names, const std::vector<std::vector<double>>& cases,
                    int fileType, int precision) {
  VariableDirectory directory;
  directory.variableCount = static_cast<std::int16_t>(names.size());
  directory.fileType = static_cast<std::int16_t>(fileType);
  directory.precision = static_cast<std::int16_t>(precision);
  for (std::size_t i = 0; i < names.size(); ++i) directory.names.at(i) = layoutName(names[i]);
  countVariableKinds(directory);
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  writeSysHead(writer, directory, {});
  CharacterValues text{};
  for (VariableName& value : text) value.fill(' ');
  for (const std::vector<double>& values : cases) writeSysCase(writer, directory, values, text);
  writer.finish();
  return sink.text();
}

}  // namespace pellucida::testing
