#include "datafile/sys_file_reader.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "datafile/sys_layout.h"
#include "program_limits.h"

namespace pellucida {

namespace {

constexpr std::size_t kNameLength = kWordLength;
// A comment record is read as six name-sized items.
constexpr std::size_t kCommentItems = kSysCommentLength / kNameLength;

std::int16_t decodeInteger(const std::array<std::uint8_t, 2>& bytes) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

// The three integers that open the file (and the block after its comments).
struct HeaderRecord {
  std::int16_t variableCount = 0;
  std::int16_t fileType = 0;
  std::int16_t precision = 0;
};

bool readHeaderRecord(UnformattedRecordFile& file, HeaderRecord& header) {
  std::array<std::array<std::uint8_t, 2>, 3> fields{};
  const std::array<RecordItem, 3> items = {{{fields[0].data(), 2}, {fields[1].data(), 2}, {fields[2].data(), 2}}};
  if (file.readRecord(items) != RecordStatus::Ok) return false;
  header.variableCount = decodeInteger(fields[0]);
  header.fileType = decodeInteger(fields[1]);
  header.precision = decodeInteger(fields[2]);
  return true;
}

// Reads comment records up to and including the one that begins with '$'.
bool skipCommentBlock(UnformattedRecordFile& file) {
  std::array<std::uint8_t, kSysCommentLength> line{};
  std::array<RecordItem, kCommentItems> items{};
  for (std::size_t i = 0; i < kCommentItems; ++i) items.at(i) = {line.data() + i * kNameLength, kNameLength};
  for (;;) {
    if (file.readRecord(items) != RecordStatus::Ok) return false;
    if (line[0] == kSysCommentEnd) return true;
  }
}

void clearNames(VariableDirectory& directory, std::size_t from) {
  for (std::size_t i = from; i < directory.names.size(); ++i) directory.names.at(i).fill(' ');
}

// The unsigned number stored in sizeof(Bits) bytes, least significant first.
template <typename Bits>
Bits littleEndianBits(const std::uint8_t* bytes) {
  Bits bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes, sizeof bits);
  } else {
    for (std::size_t b = sizeof bits; b-- > 0;) bits = static_cast<Bits>((bits << 8) | bytes[b]);
  }
  return bits;
}

double widenFloat(std::uint32_t bits) {
  if (bits == kSysMissingFloatBits) return kMissingValue;
  return static_cast<double>(std::bit_cast<float>(bits));
}

}  // namespace

bool readSysHeader(UnformattedRecordFile& file, VariableDirectory& directory) {
  // Start from an empty directory so that a failure never leaves names of
  // an earlier file behind: on failure the directory describes the names
  // that could be read, and nothing else.
  directory.variableCount = 0;
  directory.fileType = 0;
  directory.precision = 0;
  directory.numericCount = 0;
  directory.characterCount = 0;
  clearNames(directory, 0);

  file.rewindRecords();
  HeaderRecord header;
  if (!readHeaderRecord(file, header)) return false;
  directory.fileType = header.fileType;
  directory.precision = header.precision;

  if (hasCommentBlock(header.precision)) {
    if (header.variableCount + header.fileType > kMaxCommentHeaderSum) return false;
    if (!skipCommentBlock(file)) return false;
    if (!readHeaderRecord(file, header)) return false;
    directory.fileType = header.fileType;
    directory.precision = header.precision;
  }

  // A count the directory cannot hold refuses the file rather than letting
  // a later name or value overrun it.
  if (header.variableCount < 0 || header.variableCount > kMaxVariables) return false;

  // The kinds are counted over the names read, also when a name is missing.
  bool complete = true;
  for (int i = 0; i < header.variableCount; ++i) {
    VariableName& name = directory.names.at(static_cast<std::size_t>(i));
    const std::array<RecordItem, 1> item = {{{reinterpret_cast<std::uint8_t*>(name.data()), kNameLength}}};
    if (file.readRecord(item) != RecordStatus::Ok) {
      name.fill(' ');
      complete = false;
      break;
    }
    ++directory.variableCount;
  }
  countVariableKinds(directory);
  return complete;
}

CaseReading readSysCase(UnformattedRecordFile& file, const VariableDirectory& directory, std::span<double> values,
                        CharacterValues& characterValues) {
  CaseReading reading;
  const int variableCount = directory.variableCount;
  const int numericCount = directory.numericCount;
  const int characterCount = directory.characterCount;
  if (variableCount < 0 || variableCount > kMaxVariables || numericCount < 0 || characterCount < 0 ||
      numericCount + characterCount != variableCount || values.size() < static_cast<std::size_t>(variableCount)) {
    return reading;
  }

  const bool eightByte = hasEightByteValues(directory.precision);
  const std::size_t valueSize = eightByte ? 8 : 4;
  // Only the bytes a record fills are read back, so neither table needs
  // clearing: they are filled for every record of a file that is read twice
  // per ESTIMATE.
  std::array<std::uint8_t, kMaxVariables * 8> numericBytes;
  const RecordItem numericItem{numericBytes.data(), static_cast<std::size_t>(numericCount) * valueSize};
  const std::uint8_t* const numeric = numericBytes.data();
  RecordStatus status = RecordStatus::Ok;
  if (characterCount == 0) {
    status = file.readRecord(std::span<const RecordItem>(&numericItem, numericCount > 0 ? 1 : 0));
  } else {
    std::array<RecordItem, kMaxVariables + 1> items;
    std::size_t itemCount = 0;
    if (numericCount > 0) {
      items.at(itemCount++) = numericItem;
    }
    for (int k = 0; k < characterCount; ++k) {
      items.at(itemCount++) = {reinterpret_cast<std::uint8_t*>(characterValues.at(static_cast<std::size_t>(k)).data()),
                               kNameLength};
    }
    status = file.readRecord(std::span<const RecordItem>(items.data(), itemCount));
  }
  if (status != RecordStatus::Ok) {
    if (file.damaged()) reading.result = CaseReading::Result::Damaged;
    return reading;
  }
  reading.result = CaseReading::Result::Delivered;

  // Values are stored least significant byte first: on such a processor
  // their bytes are copied as they stand.
  bool finite = true;
  if (eightByte) {
    for (int k = 0; k < numericCount; ++k) {
      const double value =
          std::bit_cast<double>(littleEndianBits<std::uint64_t>(numeric + static_cast<std::size_t>(k) * 8));
      values[static_cast<std::size_t>(k)] = value;
      finite &= std::isfinite(value);
    }
  } else {
    for (int k = 0; k < numericCount; ++k) {
      const double value = widenFloat(littleEndianBits<std::uint32_t>(numeric + static_cast<std::size_t>(k) * 4));
      values[static_cast<std::size_t>(k)] = value;
      finite &= std::isfinite(value);
    }
  }
  // A value that is not a number is no measurement: it is missing, and no
  // fit or table ever meets it. Such values are looked for only in a record
  // that has one, as the file is read twice per ESTIMATE.
  if (!finite) {
    for (int k = 0; k < numericCount; ++k) {
      double& value = values[static_cast<std::size_t>(k)];
      if (!std::isfinite(value)) {
        value = kMissingValue;
        ++reading.notNumbers;
      }
    }
  }

  if (characterCount == 0) return reading;
  // Values only ever move to the same or a higher slot, so going from the
  // last variable down spreads them in place.
  int numericLeft = numericCount;
  int characterLeft = characterCount;
  for (int j = variableCount; j >= 1; --j) {
    const auto slot = static_cast<std::size_t>(j - 1);
    if (directory.isCharacter(j)) {
      --characterLeft;
      characterValues.at(slot) = characterValues.at(static_cast<std::size_t>(characterLeft));
    } else {
      --numericLeft;
      values[slot] = values[static_cast<std::size_t>(numericLeft)];
    }
  }
  return reading;
}

bool readSysRecord(UnformattedRecordFile& file, const VariableDirectory& directory, std::span<double> values,
                   CharacterValues& characterValues) {
  return readSysCase(file, directory, values, characterValues).result == CaseReading::Result::Delivered;
}

}  // namespace pellucida
