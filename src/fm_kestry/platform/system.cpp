/*
 * Answers a few questions about the running process with separate Windows and POSIX
 * implementations: package identity, home folder, executable path and open-file limit. Lookups
 * that fail give false or an empty path instead of throwing, so callers must handle an empty
 * result.
 */
#include "fm_kestry/platform/system.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fmk::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

bool has_package_identity() {
  // Looked up at run time: the call does not exist before Windows 8.
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return false;
  using Fn = LONG(WINAPI*)(UINT32*, PWSTR);
  auto fn = reinterpret_cast<Fn>(::GetProcAddress(kernel, "GetCurrentPackageFullName"));
  if (!fn) return false;
  UINT32 length = 0;
  constexpr LONG kNoPackage = 15700;  // APPMODEL_ERROR_NO_PACKAGE
  // No buffer is passed because the name is not needed: a packaged process gets a different code,
  // asking for a larger buffer, and that counts as having identity.
  return fn(&length, nullptr) != kNoPackage;
}

fs::path home_dir() {
  if (const wchar_t* p = ::_wgetenv(L"USERPROFILE"); p && *p) return fs::path(p);
  const wchar_t* drive = ::_wgetenv(L"HOMEDRIVE");
  const wchar_t* path = ::_wgetenv(L"HOMEPATH");
  if (path && *path) return fs::path(std::wstring(drive ? drive : L"") + path);
  return {};
}

fs::path executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result as long as the buffer means the path was cut off, so the buffer doubles and the
    // call is repeated; a shorter one excludes the terminator and gives the exact length.
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

#else

bool has_package_identity() { return false; }

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return {};
}

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

#endif

void raise_open_file_limit() {
#ifndef _WIN32
  rlimit limit{};
  // Leaves the limit alone when it cannot be read or the soft value has already reached the hard
  // one.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

}  // namespace fmk::platform
