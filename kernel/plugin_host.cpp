// The plug-in host: loading, the start-up sequence, routing of srvExecute and shut-down.
#include "kernel/plugin_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "kernel/config.h"
#include "kernel/entry_guard.h"
#include "kernel/kernel_state.h"
#include "kernel/kernel_text.h"
#include "kernel/log.h"
#include "kernel/services/builtin_services.h"
#include "kernel/variables.h"
#include "trelvane/fd_io.h"

namespace tv::kernel {

namespace {

struct BuiltIn {
  const char* name;
  int32_t (*service)(uint32_t, uintptr_t);
};

const BuiltIn kBuiltIns[] = {
    {"USER", UserService},
    {"SCANNER", ScannerService},
    {"ARCHIVER", ArchiverService},
};

struct DefaultPlugin {
  const char* service;
  const char* file;
};

const DefaultPlugin kDefaultPlugins[] = {
    {"VIVU", "vivu.so"},     {"FOLIAN", "folian.so"}, {"HATCHER", "hatcher.so"},
    {"POSTOR", "postor.so"}, {"ROUTEX", "routex.so"},
};

struct Plugin {
  PluginInfo info;
  std::string key;  // folded service name
  void* library = nullptr;
  ServiceFn service = nullptr;
  bool init_sent = false;
  bool active = false;  // inside a call: a second entry is refused
};

struct Host {
  std::vector<std::unique_ptr<Plugin>> plugins;  // in the order of the Plugin keys
  std::vector<Plugin*> init_order;               // every plug-in that was sent 1
  Plugin* asked_for_requirements = nullptr;      // during its 258
  std::unordered_set<std::string> logged_names;  // services already logged as unknown
  std::vector<int> held_fds;                     // the opened plug-in files, closed at unload
};

Host& H() {
  static Host host;
  return host;
}

const BuiltIn* FindBuiltIn(std::string_view key) {
  for (const BuiltIn& b : kBuiltIns)
    if (key == b.name) return &b;
  return nullptr;
}

Plugin* FindPlugin(std::string_view key) {
  for (auto& p : H().plugins)
    if (p->key == key) return p.get();
  return nullptr;
}

std::string CodeText(uint32_t code) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%X", code);
  return buf;
}

int32_t Call(Plugin& p, uint32_t code, uintptr_t data) {
  if (p.active) {
    LogWrite("kernel.service.reentered", {p.info.service, CodeText(code)});
    return 0;
  }
  p.active = true;
  int32_t result = 0;
  try {
    result = p.service(code, data);
  } catch (...) {
    LogWrite("kernel.plugin.exception", {p.info.service, CodeText(code)});
    result = 0;
  }
  p.active = false;
  return result;
}

// Code 7: the keys the plug-in reads, into a list of the kernel's that lives for this call only.
void AskConfigKeys(Plugin& p) {
  TvHandle list = listCreate();
  p.info.keys_known = Call(p, kSvcConfigKeys, list) == 1;
  int32_t count = listCount(list);
  for (int32_t i = 1; p.info.keys_known && i <= count; ++i) {
    const uint8_t* item = listAt(list, i);
    if (item != nullptr) p.info.config_keys.emplace_back(PasView(item));
  }
  listFree(list);
}

bool TrustedOwner(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

// Why the folder `shown` (open as `fd`) may not lead to a plug-in, or "".
std::string FolderProblem(int fd, const std::string& shown) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "folder " + shown + ": " + std::strerror(errno);
  if (!TrustedOwner(st)) return "folder " + shown + " is owned by another user";
  // Others may add names to a sticky folder (/tmp) but never rename or remove one that is not
  // theirs, and the next step of the path is checked in its turn: such a folder is safe to pass.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "folder " + shown + " is writable by other users";
  return std::string();
}

// Walks the real path of the opened plug-in `fd` from the root without following links and checks
// every folder on it; the walk must end at the very file that is open. "" when all is well.
std::string RealPathProblem(int fd, const struct stat& file) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string real(4096, '\0');
  ssize_t n = readlink(link, real.data(), real.size());
  if (n <= 0 || static_cast<size_t>(n) >= real.size()) return "its real path cannot be read";
  real.resize(static_cast<size_t>(n));
  if (real[0] != '/') return "its real path cannot be read";
  files::UniqueFd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::string("folder /: ") + std::strerror(errno);
  std::string shown = "/";
  size_t pos = 1;
  for (;;) {
    if (std::string problem = FolderProblem(dir.get(), shown); !problem.empty()) return problem;
    size_t slash = real.find('/', pos);
    if (slash == std::string::npos) break;
    std::string step = real.substr(pos, slash - pos);
    pos = slash + 1;
    if (step.empty()) continue;
    dir.Reset(openat(dir.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    shown = real.substr(0, slash);
    if (dir.get() < 0) return "its path changed while it was checked";
  }
  struct stat st {};
  if (fstatat(dir.get(), real.c_str() + pos, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_dev != file.st_dev || st.st_ino != file.st_ino)
    return "its path changed while it was checked";
  return std::string();
}

// Opens a plug-in file for loading and checks it: a regular file, owned by root or by the user
// running trelvane, not writable by group or others, an ELF file, and every folder on its real
// path as trustworthy as the file. Answers the open descriptor, or -1 with the reason in
// `problem`. The checks are made on the descriptor, and the descriptor is what gets loaded, so no
// other file can be put in its place in between.
int OpenTrusted(const std::string& path, std::string* problem) {
  // O_NONBLOCK: a FIFO put in the plug-in's place must not hang the run.
  files::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    *problem = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    *problem = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *problem = "not a regular file";
  } else if (!TrustedOwner(st)) {
    *problem = "owned by another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *problem = "writable by other users";
  } else {
    unsigned char magic[4] = {0, 0, 0, 0};
    if (pread(fd.get(), magic, sizeof magic, 0) != 4 || std::memcmp(magic,
                                                                    "\x7F"
                                                                    "ELF",
                                                                    4) != 0)
      *problem = "not a shared library";
    else
      *problem = RealPathProblem(fd.get(), st);
  }
  return problem->empty() ? fd.Release() : -1;
}

void Refuse(const std::string& path, const std::string& reason) {
  LogWrite("kernel.plugin.refused", {path, reason});
}

void LoadOne(const std::string& service, const std::string& path) {
  Host& h = H();
  std::string key = UpperText(service);
  if (FindPlugin(key) != nullptr || FindBuiltIn(key) != nullptr) {
    Refuse(path, "service " + service + " is already loaded");
    return;
  }
  std::string problem;
  int fd = OpenTrusted(path, &problem);
  if (fd < 0) {
    Refuse(path, problem);
    return;
  }
  // The descriptor stays open until the plug-ins are unloaded: the loader knows a library by the
  // name it was opened under, so no two libraries of one run may come from the same number.
  h.held_fds.push_back(fd);
  char by_fd[64];
  snprintf(by_fd, sizeof by_fd, "/proc/self/fd/%d", fd);
  void* library = dlopen(by_fd, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* err = dlerror();
    Refuse(path, err != nullptr ? err : "cannot be loaded");
    return;
  }
  auto entry = reinterpret_cast<ServiceFn>(dlsym(library, TV_SERVICE_SYMBOL));
  if (entry == nullptr) {
    dlclose(library);
    Refuse(path, "no SERVICE entry");
    return;
  }
  auto p = std::make_unique<Plugin>();
  p->info.service = service;
  p->info.path = path;
  p->key = key;
  p->library = library;
  p->service = entry;

  h.asked_for_requirements = p.get();
  Call(*p, kSvcRequirements, 0);
  h.asked_for_requirements = nullptr;
  VarStore("Kernel.Plugins.Info.Name", "");
  Call(*p, kSvcInfoName, 0);
  p->info.name = VarValue("Kernel.Plugins.Info.Name");
  VarStore("Kernel.Plugins.Info.Author", "");
  Call(*p, kSvcInfoAuthor, 0);
  p->info.author = VarValue("Kernel.Plugins.Info.Author");
  p->info.version = static_cast<uint32_t>(Call(*p, kSvcVersion, 0));
  p->info.system_version = static_cast<uint32_t>(Call(*p, kSvcSystemVersion, 0));
  if (p->info.system_version != TV_SYSTEM_VERSION) {
    Refuse(path, "built for system version " + VersionText(p->info.system_version) + ", this is " +
                     VersionText(TV_SYSTEM_VERSION));
    dlclose(library);
    return;
  }
  AskConfigKeys(*p);
  LogWrite("kernel.plugin.loaded", {service, p->info.name, VersionText(p->info.version), path});
  h.plugins.push_back(std::move(p));
}

bool Available(const std::string& key) {
  if (FindBuiltIn(key) != nullptr) return true;
  Plugin* p = FindPlugin(key);
  return p != nullptr && p->info.started;
}

// Starts every plug-in after the services it requires; one whose requirement is missing (or did
// not start, or waits on it in a cycle) is not started.
void StartAll() {
  Host& h = H();
  std::vector<Plugin*> waiting;
  for (auto& p : h.plugins) waiting.push_back(p.get());
  bool progress = true;
  while (!waiting.empty() && progress) {
    progress = false;
    for (size_t i = 0; i < waiting.size(); ++i) {
      Plugin* p = waiting[i];
      bool ready = true;
      std::string missing;
      for (const std::string& r : p->info.required) {
        std::string key = UpperText(TrimText(r));
        if (Available(key)) continue;
        Plugin* q = FindPlugin(key);
        if (q != nullptr && !q->init_sent && q != p) {
          ready = false;  // not started yet: try again in a later pass
          break;
        }
        missing = r;
        break;
      }
      if (!ready) continue;
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      --i;
      progress = true;
      if (!missing.empty()) {
        LogWrite("kernel.plugin.requires", {p->info.service, missing});
        p->init_sent = true;  // decided: never started
        p->info.start_failed = true;
        continue;
      }
      p->init_sent = true;
      h.init_order.push_back(p);
      RunState& run = Run();
      run.holding_error_mark = true;
      run.held_error_mark = false;
      int32_t answer = Call(*p, kSvcInit, 0);
      run.holding_error_mark = false;
      if (answer == 0) {
        LogWrite("kernel.plugin.disabled", {p->info.service, p->info.path});
        p->info.start_failed = true;
      } else {
        p->info.started = true;
        if (run.held_error_mark) markError();
      }
    }
  }
  for (Plugin* p : waiting) LogWrite("kernel.plugin.cycle", {p->info.service});
}

}  // namespace

void PluginsLoad(bool start) {
  std::vector<std::string> keys = GlobalValues("Plugin");
  if (keys.empty()) {
    std::string dir = KernelLibraryDir() + "/plugins/";
    for (const DefaultPlugin& d : kDefaultPlugins) LoadOne(d.service, dir + d.file);
  } else {
    for (const std::string& value : keys) {
      std::string v = TrimText(value);
      size_t blank = v.find_first_of(" \t");
      std::string service = v.substr(0, blank);
      std::string path = blank == std::string::npos ? std::string() : TrimText(v.substr(blank));
      if (service.empty()) continue;
      if (path.empty()) {
        std::string file = service;
        for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        path = KernelLibraryDir() + "/plugins/" + file + ".so";
      } else {
        path = ResolvePath(path);
      }
      LoadOne(service, path);
    }
  }
  if (start) StartAll();
}

void PluginsUnload() {
  Host& h = H();
  for (auto it = h.init_order.rbegin(); it != h.init_order.rend(); ++it) {
    Call(**it, kSvcDone, 0);
    (*it)->info.started = false;
  }
  for (auto it = h.plugins.rbegin(); it != h.plugins.rend(); ++it) dlclose((*it)->library);
  for (int fd : h.held_fds) close(fd);
  h.held_fds.clear();
  h.plugins.clear();
  h.init_order.clear();
  h.logged_names.clear();
  h.asked_for_requirements = nullptr;
}

void BroadcastToPlugins(uint32_t code) {
  for (Plugin* p : std::vector<Plugin*>(H().init_order))
    if (p->info.started) Call(*p, code, 0);
}

bool ServiceAvailable(const std::string& service) {
  return Available(UpperText(TrimText(service)));
}

bool ServiceStartFailed(const std::string& service) {
  Plugin* p = FindPlugin(UpperText(TrimText(service)));
  return p != nullptr && p->info.start_failed;
}

std::vector<PluginInfo> LoadedPlugins() {
  std::vector<PluginInfo> out;
  for (auto& p : H().plugins) out.push_back(p->info);
  return out;
}

}  // namespace tv::kernel

using namespace tv;          // NOLINT: the framework's text helpers
using namespace tv::kernel;  // NOLINT: the C operations below are thin shells

extern "C" {

int32_t srvExecute(const uint8_t* service, uint32_t code, uintptr_t data) noexcept {
  return Guarded("srvExecute", int32_t{0}, [&]() -> int32_t {
    std::string key = UpperText(TrimText(PasView(service)));
    if (const BuiltIn* b = FindBuiltIn(key)) return b->service(code, data);
    Plugin* p = FindPlugin(key);
    if (p != nullptr && p->info.started) return Call(*p, code, data);
    // Logged once per name; the set is capped so that callers inventing names cannot grow it.
    if (H().logged_names.size() < 1024 && H().logged_names.insert(key).second)
      LogWrite(p != nullptr ? "kernel.service.unavailable" : "kernel.service.unknown",
               {std::string(PasView(service)), CodeText(code)});
    return 0;
  });
}

void srvRequire(const uint8_t* requesting, const uint8_t* required) noexcept {
  Guarded("srvRequire", [&] {
    Host& h = H();
    // The plug-in being asked for its requirements is the one that requires, whatever name it
    // gives itself: its service name is the one of its Plugin key.
    Plugin* p = h.asked_for_requirements;
    if (p == nullptr) p = FindPlugin(UpperText(TrimText(PasView(requesting))));
    std::string r = TrimText(PasView(required));
    if (p == nullptr || r.empty()) return;
    for (const std::string& have : p->info.required)
      if (SameFolded(have, r)) return;
    p->info.required.push_back(r);
  });
}

}  // extern "C"
