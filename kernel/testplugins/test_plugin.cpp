// A plug-in for the host's tests, built several times with different compile definitions:
//   TP_NAME      the service name it gives itself
//   TP_REQUIRES  services it declares at 258, blank-separated ("" none)
//   TP_SYSTEM    the system version it answers to code 6
//   TP_INIT      its answer to start-up (code 1)
//   TP_NO_SERVICE  build without the SERVICE export
//   TP_MARK_ERROR  marks a fatal error (markError) during start-up
// Every code it receives is appended as "NAME CODE" to the file named by the configuration key
// TestPlugin.Record (when set). Code 0x7001 calls its own service again (a nested entry the host
// must refuse) and answers 1000 + that call's result; code 0x7002 answers 7002.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "trelvane/kernel_api.h"

namespace {

void Pas(const char* text, uint8_t* out) {
  size_t n = std::strlen(text);
  if (n > 255) n = 255;
  out[0] = static_cast<uint8_t>(n);
  std::memcpy(out + 1, text, n);
}

void Record(uint32_t code) {
  uint8_t key[256], path[256];
  Pas("TestPlugin.Record", key);
  cfgGetString(key, path);
  if (path[0] == 0) return;
  std::string p(reinterpret_cast<const char*>(path + 1), path[0]);
  if (FILE* f = std::fopen(p.c_str(), "a")) {
    std::fprintf(f, "%s %u\n", TP_NAME, code);
    std::fclose(f);
  }
}

int32_t Service(uint32_t code, uintptr_t /*data*/) {
  Record(code);
  uint8_t a[256], b[256];
  switch (code) {
    case kSvcInit:
#ifdef TP_MARK_ERROR
      markError();
#endif
      return TP_INIT;
    case kSvcDone:
      return 1;
    case kSvcInfoName:
      Pas("Kernel.Plugins.Info.Name", a);
      Pas(TP_NAME "-display", b);
      varSet(a, b);
      return 1;
    case kSvcInfoAuthor:
      Pas("Kernel.Plugins.Info.Author", a);
      Pas("test author", b);
      varSet(a, b);
      return 1;
    case kSvcVersion:
      return 0x00020300;
    case kSvcSystemVersion:
      return static_cast<int32_t>(TP_SYSTEM);
    case kSvcRequirements: {
      std::string req = TP_REQUIRES;
      size_t pos = 0;
      while (pos < req.size()) {
        size_t end = req.find(' ', pos);
        if (end == std::string::npos) end = req.size();
        if (end > pos) {
          Pas(TP_NAME, a);
          Pas(req.substr(pos, end - pos).c_str(), b);
          srvRequire(a, b);
        }
        pos = end + 1;
      }
      return 1;
    }
    case 0x7001:
      Pas(TP_NAME, a);
      return 1000 + srvExecute(a, 0x7002, 0);
    case 0x7002:
      return 7002;
    default:
      return -1;
  }
}

}  // namespace

#ifndef TP_NO_SERVICE
extern "C" __attribute__((visibility("default"))) int32_t SERVICE(uint32_t code, uintptr_t data) {
  return Service(code, data);
}
#else
extern "C" __attribute__((visibility("default"))) int32_t NOT_A_SERVICE(uint32_t code,
                                                                        uintptr_t data) {
  return Service(code, data);
}
#endif
