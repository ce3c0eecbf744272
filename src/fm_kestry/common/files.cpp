#include "fm_kestry/common/files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "fm_kestry/common/errors.hpp"

namespace fmk {

namespace {

// "[Errno 2] No such file or directory: 'path'", as the messages of the system read.
[[noreturn]] void raise_errno(int err, const fs::path& path) {
  std::string msg = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + py_repr(path.string());
  if (err == ENOENT) throw FileNotFoundError(msg);
  throw OSError(msg);
}

// Closes on scope exit unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int close_now() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, path);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void make_parents(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) raise_errno(ec.value(), parent);
}

std::atomic<uint64_t> temp_counter{0};

}  // namespace

std::string read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raise_errno(errno, path);
  Fd guard(fd);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void atomic_write(const fs::path& path, std::string_view bytes) {
  make_parents(path);
  const fs::path dir = path.parent_path();
  // Long names are cut so the temporary name stays within the file system's limit.
  std::string base(1, '.');
  base += path.filename().string().substr(0, 96);
  base += '.';
  base += std::to_string(::getpid());
  base += '.';
  fs::path temp;
  int fd = -1;
  // The pid and a process-wide counter keep concurrent writers apart; O_EXCL settles any remaining clash.
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
    temp = dir / (base + std::to_string(temp_counter.fetch_add(1)) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) raise_errno(errno, path);
  }
  if (fd < 0) raise_errno(EEXIST, temp);
  Fd guard(fd);
  try {
    write_all(fd, bytes, path);
    if (guard.close_now() != 0) raise_errno(errno, path);
    if (::rename(temp.c_str(), path.c_str()) != 0) raise_errno(errno, path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

bool create_exclusive(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    raise_errno(errno, path);
  }
  Fd guard(fd);
  try {
    write_all(fd, bytes, path);
    if (guard.close_now() != 0) raise_errno(errno, path);
  } catch (...) {
    // A half-written file would pass for a finished one.
    ::unlink(path.c_str());
    throw;
  }
  return true;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  id.size = static_cast<uint64_t>(st.st_size);
  return id;
}

namespace {

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Sha256() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw RuntimeError("SHA-256 unavailable");
  }
  void update(const void* p, size_t n) {
    if (EVP_DigestUpdate(ctx.get(), p, n) != 1) throw RuntimeError("SHA-256 update failed");
  }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) throw RuntimeError("SHA-256 final failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
    return out;
  }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hex();
}

std::string sha256_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raise_errno(errno, path);
  Fd guard(fd);
  Sha256 h;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, path);
    }
    if (n == 0) break;
    h.update(buf.data(), static_cast<size_t>(n));
  }
  return h.hex();
}

}  // namespace fmk
