// Linked into every program built for Windows (the program, the companion
// tools, the tests): the C library's standard streams start in text mode,
// in which each LF written becomes CR LF, so that the CR LF ending a line
// reaches a pipe or a file as CR CR LF, and a CR LF read loses its CR. In
// binary mode every byte passes as it is, as on other systems.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace pellucida {
namespace {

struct BinaryStandardStreams {
  BinaryStandardStreams() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
  }
};

const BinaryStandardStreams kBinaryStandardStreams;

}  // namespace
}  // namespace pellucida
