// A stand-in for a message editor that writes into a JAM base while trelvane runs: it appends
// local messages the way JAM software of other authors does, sharing no code with the kernel.
// Each message is written under the JAM lock (a classic fcntl write lock on byte 0 of the .jhr,
// length 1, owned by the process): under it the fixed header and the file sizes are read, the
// text goes to the end of the .jdt, the header to the end of the .jhr, the index record to the
// end of the .jdx, then ActiveMsgs and ModCounter are raised.
//
//   jam_editor BASE MODE PAUSE_US TAG STOP_FILE
//
// MODE: `fast` keeps the files open and appends as fast as it can, `paced` does the same with
// PAUSE_US microseconds between messages, `session` opens and closes the area for each message
// (and pauses as `paced`). It writes until STOP_FILE exists (at most 100,000 messages, at most 120
// seconds), then prints how many it wrote. The subjects are "TAG N" for N from 0; the text of each
// message names its subject on every line, so that a reader can tell a whole text from a torn
// one. Exit 0 when every message was written, 1 (with a line on stderr) otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void Put32(std::string* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string* b, uint16_t v) {
  b->push_back(static_cast<char>(v & 0xFF));
  b->push_back(static_cast<char>(v >> 8));
}
uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t Crc(const std::string& text) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

void Sub(std::string* b, uint16_t id, const std::string& data) {
  Put16(b, id);
  Put16(b, 0);
  Put32(b, static_cast<uint32_t>(data.size()));
  *b += data;
}

bool WriteAt(int fd, const std::string& bytes, off_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

off_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

struct Area {
  int jhr = -1, jdt = -1, jdx = -1;
  bool Open(const std::string& base) {
    jhr = open((base + ".jhr").c_str(), O_RDWR | O_CLOEXEC);
    jdt = open((base + ".jdt").c_str(), O_RDWR | O_CLOEXEC);
    jdx = open((base + ".jdx").c_str(), O_RDWR | O_CLOEXEC);
    return jhr >= 0 && jdt >= 0 && jdx >= 0;
  }
  void Close() {
    for (int* fd : {&jhr, &jdt, &jdx})
      if (*fd >= 0) close(*fd), *fd = -1;
  }
  // The classic process-owned lock, retried for up to 60 seconds.
  bool Lock(short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    for (int i = 0; i < 60000; ++i) {
      if (fcntl(jhr, F_SETLK, &fl) == 0) return true;
      if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
      usleep(1000);
    }
    return false;
  }
};

bool Append(Area& a, const std::string& tag, int i) {
  std::string subject = tag + " " + std::to_string(i);
  std::string text;
  for (int k = 0; k < 5; ++k) text += "Line " + std::to_string(k) + " of " + subject + "\r";
  text += "--- jam_editor\r * Origin: an editor (2:5020/230)\r";
  if (!a.Lock(F_WRLCK)) return false;
  bool ok = false;
  unsigned char fixed[24];
  if (pread(a.jhr, fixed, sizeof fixed, 0) == static_cast<ssize_t>(sizeof fixed) &&
      Get32(fixed) == 0x004D414A) {
    off_t jhr_size = SizeOf(a.jhr), jdt_size = SizeOf(a.jdt), jdx_size = SizeOf(a.jdx);
    uint32_t number = Get32(fixed + 20) + static_cast<uint32_t>(jdx_size / 8);
    std::string subs;
    Sub(&subs, 0, "2:5020/230");
    Sub(&subs, 2, "Editor");
    Sub(&subs, 3, "All");
    Sub(&subs, 4, "2:5020/230 " + std::to_string(0x10000000 + i));
    Sub(&subs, 6, subject);
    std::string h;
    Put32(&h, 0x004D414A);
    Put16(&h, 1);
    Put16(&h, 0);
    Put32(&h, static_cast<uint32_t>(subs.size()));
    Put32(&h, 0);                                                    // TimesRead
    Put32(&h, Crc("2:5020/230 " + std::to_string(0x10000000 + i)));  // MSGIDcrc
    Put32(&h, 0xFFFFFFFF);                                           // REPLYcrc
    for (int k = 0; k < 3; ++k) Put32(&h, 0);                        // reply links
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    Put32(&h, now);
    Put32(&h, 0);
    Put32(&h, now);
    Put32(&h, number);
    Put32(&h, 0x01000001);  // TYPEECHO | LOCAL
    Put32(&h, 0);
    Put32(&h, static_cast<uint32_t>(jdt_size));
    Put32(&h, static_cast<uint32_t>(text.size()));
    Put32(&h, 0xFFFFFFFF);
    Put32(&h, 0);
    std::string rec;
    Put32(&rec, Crc("All"));
    Put32(&rec, static_cast<uint32_t>(jhr_size));
    std::string counters;
    Put32(&counters, Get32(fixed + 8) + 1);   // ModCounter
    Put32(&counters, Get32(fixed + 12) + 1);  // ActiveMsgs
    ok = jhr_size >= 1024 && WriteAt(a.jdt, text, jdt_size) && WriteAt(a.jhr, h + subs, jhr_size) &&
         WriteAt(a.jdx, rec, jdx_size) && WriteAt(a.jhr, counters, 8);
  }
  a.Lock(F_UNLCK);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: jam_editor BASE fast|paced|session PAUSE_US TAG STOP_FILE\n");
    return 2;
  }
  std::string base = argv[1];
  std::string mode = argv[2];
  int pause = std::atoi(argv[3]);
  std::string tag = argv[4];
  std::string stop = argv[5];
  Area area;
  bool session = mode == "session";
  if (!session && !area.Open(base)) {
    std::fprintf(stderr, "jam_editor: cannot open %s: %s\n", base.c_str(), std::strerror(errno));
    return 1;
  }
  time_t until = time(nullptr) + 120;
  int written = 0;
  struct stat st;
  for (; written < 100000 && stat(stop.c_str(), &st) != 0 && time(nullptr) < until; ++written) {
    if (session && !area.Open(base)) {
      std::fprintf(stderr, "jam_editor: cannot open %s: %s\n", base.c_str(), std::strerror(errno));
      return 1;
    }
    if (!Append(area, tag, written)) {
      std::fprintf(stderr, "jam_editor: message %d not written: %s\n", written,
                   std::strerror(errno));
      return 1;
    }
    if (session) area.Close();
    if (mode != "fast" && pause > 0) usleep(static_cast<useconds_t>(pause));
  }
  area.Close();
  std::printf("%d\n", written);
  return 0;
}
