/*
 * Starts a built program as a child process and talks to it through pipes: standard input comes
 * from a pipe this process writes, and standard output and errors go either to pipes or to a file.
 * Windows uses CreatePipe and CreateProcessA; other systems use pipe2, fork and execv. The
 * constructor builds the pipes, starts the child and starts one reader thread for each piped
 * output, so output is collected while input is still being written. wait closes the input, reaps
 * the child, joins the readers and returns everything in a ChildRun. The destructor kills a child
 * that is still running and then waits; runChild puts the whole sequence together.
 */
#include "support/child_process.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pellucida::testing {

std::string builtProgram(std::string_view name) {
  return std::string(PELLUCIDA_BINARY_DIR) + "/" + std::string(name) + PELLUCIDA_EXECUTABLE_SUFFIX;
}

// Splits only on runs of blanks, so leading, trailing and repeated blanks give no empty words: "
// a  b " gives {"a", "b"}. Tabs stay inside words.
std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while ((start = line.find_first_not_of(' ', start)) != std::string_view::npos) {
    // The last word has no blank after it; find then returns npos, and min clamps it to the size
    // so substr gets the right length.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.emplace_back(line.substr(start, end - start));
    start = end;
  }
  return words;
}

#ifdef _WIN32

namespace {

// One argument as the C runtime of the child will split it again.
std::string quotedArgument(const std::string& argument) {
  // A non-empty argument with no blank or quote passes unchanged; an empty one becomes "" so it
  // still counts as one argument. Backslashes are held back: before a quote they are doubled plus
  // one, and at the end they are doubled because the closing quote follows. For example, a\"b
  // becomes "a\\\"b", which the child splits back to a\"b.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// Accepts null and INVALID_HANDLE_VALUE (the value CreateFileW returns on failure) and resets the
// handle, so closing the same handle twice from wait and from the destructor does nothing the
// second time.
void closeHandle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

// Runs on its own thread and returns when ReadFile fails or reads nothing, which happens only
// after every write end of the pipe is closed.
void drain(HANDLE handle, std::string& into) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

// running is true only if CreateProcessA succeeded, and killed only if TerminateProcess succeeded.
// output and errors stay null when that stream is not piped, so no reader thread starts for them.
struct ChildProcess::State {
  PROCESS_INFORMATION process{};
  bool running = false;
  bool killed = false;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE errors = nullptr;
  std::string out;
  std::string err;
  std::thread outReader;
  std::thread errReader;
};

ChildProcess::ChildProcess(const ChildSetup& setup) : state_(std::make_unique<State>()) {
  // Every handle made with these attributes is inheritable. Each end this process keeps is then
  // made non-inheritable. Otherwise the child would hold the write end of its own input pipe and
  // would never see the end of its input.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  HANDLE childErrors = nullptr;
  ::CreatePipe(&childInput, &state_->input, &inherited, 0);
  ::SetHandleInformation(state_->input, HANDLE_FLAG_INHERIT, 0);
  if (setup.outputFile.empty()) {
    ::CreatePipe(&state_->output, &childOutput, &inherited, 0);
    ::SetHandleInformation(state_->output, HANDLE_FLAG_INHERIT, 0);
  } else {
    // The handle is inheritable so the child receives it; CREATE_ALWAYS empties any existing file.
    childOutput = ::CreateFileW(setup.outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Merged errors duplicate the child's output handle, whether pipe or file, so both streams land
  // in one place in write order; state_->errors stays null and gets no reader.
  if (setup.errorsWithOutput) {
    ::DuplicateHandle(::GetCurrentProcess(), childOutput, ::GetCurrentProcess(), &childErrors, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
  } else {
    ::CreatePipe(&state_->errors, &childErrors, &inherited, 0);
    ::SetHandleInformation(state_->errors, HANDLE_FLAG_INHERIT, 0);
  }

  // CreateProcessA needs a writable command line, so commandLine.data() is passed rather than a
  // const string.
  std::string commandLine = quotedArgument(setup.program);
  for (const std::string& argument : setup.arguments) {
    commandLine += ' ';
    commandLine += quotedArgument(argument);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childErrors;
  const std::string folder = setup.folder.string();
  // An empty folder passes nullptr, and the child then starts in this process's current folder.
  state_->running = ::CreateProcessA(setup.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     folder.empty() ? nullptr : folder.c_str(), &startup, &state_->process) != 0;
  // The child holds its own ends now; ours must go, or no end of input
  // or output would ever be seen.
  closeHandle(childInput);
  closeHandle(childOutput);
  closeHandle(childErrors);
  if (state_->output != nullptr) state_->outReader = std::thread(drain, state_->output, std::ref(state_->out));
  if (state_->errors != nullptr) state_->errReader = std::thread(drain, state_->errors, std::ref(state_->err));
}

// wait must run even when the child never started, because std::thread members that are still
// joinable would call std::terminate when State is destroyed.
ChildProcess::~ChildProcess() {
  if (state_->running) kill();
  wait();
}

bool ChildProcess::started() const { return state_->running; }

// WriteFile may write fewer bytes than asked, so the loop drops what was written and tries again.
// It returns false after closeInput or once the pipe breaks.
bool ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (state_->input == nullptr ||
        !::WriteFile(state_->input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

void ChildProcess::closeInput() { closeHandle(state_->input); }

// Terminates only a child that WaitForSingleObject with a zero timeout still reports as running,
// so a program that ended by itself is never marked killed.
void ChildProcess::kill() {
  if (!state_->running || ::WaitForSingleObject(state_->process.hProcess, 0) != WAIT_TIMEOUT) return;
  if (::TerminateProcess(state_->process.hProcess, 255)) state_->killed = true;
}

ChildRun ChildProcess::wait() {
  closeInput();
  ChildRun run;
  if (state_->running) {
    ::WaitForSingleObject(state_->process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(state_->process.hProcess, &code);
    // A killed child reports -1, so the 255 set by TerminateProcess cannot be mistaken for a
    // program's own exit code 255.
    run.exitCode = state_->killed ? -1 : static_cast<int>(code);
    closeHandle(state_->process.hProcess);
    closeHandle(state_->process.hThread);
    state_->running = false;
  }
  // Joined only after the child has ended: the readers stop once the child's handles to its output
  // close.
  if (state_->outReader.joinable()) state_->outReader.join();
  if (state_->errReader.joinable()) state_->errReader.join();
  closeHandle(state_->output);
  closeHandle(state_->errors);
  run.killed = state_->killed;
  run.out = std::move(state_->out);
  run.err = std::move(state_->err);
  return run;
}

#else

namespace {

void closeDescriptor(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

// Retries reads interrupted by a signal, and stops at end of file or on any other error.
void drain(int descriptor, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  bool killed = false;
  int input = -1;
  int output = -1;
  int errors = -1;
  std::string out;
  std::string err;
  std::thread outReader;
  std::thread errReader;
};

// Every pipe is made close-on-exec, so after execv the child keeps only the descriptors that dup2
// copied onto 0, 1 and 2. An early return leaves pid at -1, so started() reports false.
ChildProcess::ChildProcess(const ChildSetup& setup) : state_(std::make_unique<State>()) {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (setup.outputFile.empty()) {
    if (::pipe2(output, O_CLOEXEC) != 0) return;
  } else {
    output[1] = ::open(setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (!setup.errorsWithOutput && ::pipe2(errors, O_CLOEXEC) != 0) return;
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe between fork and exec.
  std::vector<std::string> words = {setup.program};
  words.insert(words.end(), setup.arguments.begin(), setup.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string folder = setup.folder.string();
  ::signal(SIGPIPE, SIG_IGN);
  state_->pid = ::fork();
  // Only the child takes this branch. _exit(127), the code shells use for a program they cannot
  // run, reports a failed chdir or execv without running this process's exit handlers in the
  // child.
  if (state_->pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(setup.errorsWithOutput ? output[1] : errors[1], STDERR_FILENO);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // The child's ends are closed here so the readers see end of file when the child exits;
  // errors[1] exists only when errors are not merged.
  if (errors[1] >= 0) ::close(errors[1]);
  state_->input = input[1];
  state_->output = output[0];
  state_->errors = errors[0];
  if (state_->output >= 0) state_->outReader = std::thread(drain, state_->output, std::ref(state_->out));
  if (state_->errors >= 0) state_->errReader = std::thread(drain, state_->errors, std::ref(state_->err));
}

ChildProcess::~ChildProcess() {
  if (state_->pid > 0) kill();
  wait();
}

bool ChildProcess::started() const { return state_->pid > 0; }

// Interrupted writes are retried and short writes are continued; once the child's input is closed,
// write fails and this returns false.
bool ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = state_->input < 0 ? -1 : ::write(state_->input, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void ChildProcess::closeInput() { closeDescriptor(state_->input); }

// Only sends SIGKILL; whether the child was killed is read from its exit status in wait.
void ChildProcess::kill() {
  if (state_->pid > 0) ::kill(state_->pid, SIGKILL);
}

ChildRun ChildProcess::wait() {
  closeInput();
  ChildRun run;
  if (state_->pid > 0) {
    int status = 0;
    // wait4 rather than getrusage of all children: only this program's peak
    // counts, whatever other programs the same test process ran before.
    struct rusage usage {};
    while (::wait4(state_->pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    state_->pid = -1;
    run.peakKilobytes = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // exitCode is set only for a normal exit, and killed only for SIGKILL, so a child ended by any
    // other signal reports -1 and killed stays false. Clearing pid keeps a second wait or the
    // destructor from reaping again.
    state_->killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  if (state_->outReader.joinable()) state_->outReader.join();
  if (state_->errReader.joinable()) state_->errReader.join();
  closeDescriptor(state_->output);
  closeDescriptor(state_->errors);
  run.killed = state_->killed;
  run.out = std::move(state_->out);
  run.err = std::move(state_->err);
  return run;
}

#endif

// A child that failed to start gives a default ChildRun: exit code -1, no output and peak memory
// -1. The result of write is ignored, so a child that stops reading early simply receives less
// input.
ChildRun runChild(const ChildSetup& setup, std::string_view input) {
  ChildProcess child(setup);
  if (!child.started()) return {};
  // The output is read all the while, so a program that answers before it
  // has read everything cannot block this write.
  child.write(input);
  return child.wait();
}

}  // namespace pellucida::testing
