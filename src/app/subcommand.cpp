/*
 * Finds the directory of the running executable and replaces the process with a program beside it.
 * The caller passes the directory from the first step to the second, which returns only on
 * failure.
 */
#include "app/subcommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvek {

std::optional<std::string> executableDirectory() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::nullopt;
    // readlink() cuts a long name silently, so a full buffer is ambiguous: 256 bytes returned for
    // 256 leads to a retry with 512.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(2 * path.size());  // the name may have been cut: read it again
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // "/opt/bin/tarvek" gives "/opt/bin"; "/tarvek" gives "/", not an empty string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int runSubcommand(const std::string& directory, const std::string& name,
                  const std::vector<std::string>& arguments, std::ostream& err) {
  const std::string program = "tarvek-" + name;
  const std::string path = directory + "/" + program;
  if (::access(path.c_str(), F_OK) != 0) {
    err << "tarvek: " << program << " is not installed beside tarvek (in " << directory << ")\n";
    return 2;
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  // These pointers borrow from `path` and `arguments`, which must stay unchanged until execv.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  err.flush();
  ::execv(path.c_str(), argv.data());
  // Saved before the stream output below can change errno.
  const int error = errno;
  err << "tarvek: cannot run " << path << ": " << std::strerror(error) << '\n';
  return 2;
}

}  // namespace tarvek
