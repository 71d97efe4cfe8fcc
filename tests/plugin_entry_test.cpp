// The common codes of SERVICE, asked of each of the five real plug-ins.
//
// Each plug-in is loaded with dlopen in a child process, and every slot of its global offset table
// that points into the kernel library is redirected to a recorder: so the test sees exactly which
// kernel operations a code makes the plug-in call, with their arguments, without a running kernel.
// The child only collects facts and writes them to a pipe; the parent checks them. A plug-in whose
// table was patched never meets the tests that run the real kernel in this program.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "trelvane/kernel_api.h"
#include "trelvane/postor_client.h"
#include "trelvane/service_entry.h"
#include "trelvane/short_string.h"

namespace {

// --- in the child ------------------------------------------------------------------------------

std::vector<std::string> g_calls;

void RecordVarSet(const uint8_t* name, const uint8_t* value) {
  g_calls.push_back("varSet(" + tv::FromPas(name) + "," + tv::FromPas(value) + ")");
}
void RecordSrvRequire(const uint8_t* requesting, const uint8_t* required) {
  g_calls.push_back("srvRequire(" + tv::FromPas(requesting) + "," + tv::FromPas(required) + ")");
}

// Any other kernel operation is recorded by name only; it answers 0 and writes nothing.
constexpr int kPoolSize = 128;
std::array<std::string, kPoolSize> g_pool_names;
template <int I>
uintptr_t PoolStub() {
  g_calls.push_back(g_pool_names[I]);
  return 0;
}
template <int... I>
std::array<void*, kPoolSize> MakePool(std::integer_sequence<int, I...>) {
  return {reinterpret_cast<void*>(&PoolStub<I>)...};
}

std::set<std::string> DeclaredOperations();  // every name kernel_api.h declares

uintptr_t DynamicPointer(const link_map* map, ElfW(Addr) value) {
  // glibc has usually relocated these entries already; a link-time address still needs the base.
  return value < map->l_addr ? map->l_addr + value : value;
}

// Redirects every relocated slot of the plug-in that holds a kernel operation. Answers the number
// of slots changed, or -1 when the plug-in's tables cannot be read.
int RedirectKernelCalls(void* handle) {
  static const std::set<std::string> operations = DeclaredOperations();
  static std::array<void*, kPoolSize> pool = MakePool(std::make_integer_sequence<int, kPoolSize>());
  std::map<std::string, void*> stubs = {{"varSet", reinterpret_cast<void*>(&RecordVarSet)},
                                        {"srvRequire", reinterpret_cast<void*>(&RecordSrvRequire)}};
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return -1;
  uintptr_t symtab = 0, strtab = 0, rela = 0, relasz = 0, jmprel = 0, pltrelsz = 0;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        symtab = DynamicPointer(map, d->d_un.d_ptr);
        break;
      case DT_STRTAB:
        strtab = DynamicPointer(map, d->d_un.d_ptr);
        break;
      case DT_RELA:
        rela = DynamicPointer(map, d->d_un.d_ptr);
        break;
      case DT_RELASZ:
        relasz = d->d_un.d_val;
        break;
      case DT_JMPREL:
        jmprel = DynamicPointer(map, d->d_un.d_ptr);
        break;
      case DT_PLTRELSZ:
        pltrelsz = d->d_un.d_val;
        break;
      default:
        break;
    }
  }
  if (symtab == 0 || strtab == 0) return -1;
  int changed = 0;
  const long page = sysconf(_SC_PAGESIZE);
  for (auto [table, size] : {std::pair{rela, relasz}, std::pair{jmprel, pltrelsz}}) {
    if (table == 0) continue;
    const auto* r = reinterpret_cast<const ElfW(Rela)*>(table);
    for (size_t i = 0; i < size / sizeof(ElfW(Rela)); ++i) {
      const size_t sym = ELF64_R_SYM(r[i].r_info);
      if (sym == 0) continue;
      const char* name = reinterpret_cast<const char*>(strtab) +
                         reinterpret_cast<const ElfW(Sym)*>(symtab)[sym].st_name;
      void** slot = reinterpret_cast<void**>(map->l_addr + r[i].r_offset);
      // By name: the operations may be bound to the kernel library or to this program, which has
      // the kernel linked in and exports the same C interface.
      if (operations.count(name) == 0) continue;
      void* stub = nullptr;
      if (auto it = stubs.find(name); it != stubs.end()) {
        stub = it->second;
      } else {
        for (int p = 0; p < kPoolSize && stub == nullptr; ++p) {
          if (g_pool_names[p].empty()) g_pool_names[p] = name;
          if (g_pool_names[p] == name) stub = pool[p];
        }
        if (stub == nullptr) return -1;
        stubs[name] = stub;
      }
      const uintptr_t start = reinterpret_cast<uintptr_t>(slot) & ~static_cast<uintptr_t>(page - 1);
      if (mprotect(reinterpret_cast<void*>(start), static_cast<size_t>(page),
                   PROT_READ | PROT_WRITE) != 0)
        return -1;
      *slot = stub;
      ++changed;
    }
  }
  return changed;
}

// One line per plug-in and code: "NAME CODE RESULT CALL;CALL;...", or "NAME load-error TEXT".
using CodesByPlugin = std::vector<std::pair<std::string, std::vector<uint32_t>>>;

std::string AskPlugins(const CodesByPlugin& plugins) {
  std::string out;
  for (const auto& [plugin, codes] : plugins) {
    const std::string path = std::string(TV_PLUGIN_DIR) + "/" + plugin + ".so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      out += plugin + " load-error " + dlerror() + "\n";
      continue;
    }
    auto service = reinterpret_cast<ServiceFn>(dlsym(handle, TV_SERVICE_SYMBOL));
    if (service == nullptr || RedirectKernelCalls(handle) <= 0) {
      out += plugin + " load-error no SERVICE or no kernel imports\n";
      continue;
    }
    for (uint32_t code : codes) {
      g_calls.clear();
      const int32_t result = service(code, 0);
      std::string calls;
      for (const std::string& c : g_calls) calls += (calls.empty() ? "" : ";") + c;
      out +=
          plugin + " " + std::to_string(code) + " " + std::to_string(result) + " " + calls + "\n";
    }
  }
  return out;
}

// Runs AskPlugins in a child process and answers its lines keyed by "NAME CODE".
std::map<std::string, std::string> AskPluginsInChild(const CodesByPlugin& plugins) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string text = AskPlugins(plugins);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::map<std::string, std::string> answers;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    answers[line.substr(0, second)] = line.substr(second + 1);
  }
  return answers;
}

// --- the expectations --------------------------------------------------------------------------

struct PluginFacts {
  const char* file;
  const char* service;
  const char* display_name;
  uint32_t version;
  std::vector<const char*> requires_services;
};

const std::vector<PluginFacts>& Plugins() {
  static const std::vector<PluginFacts> plugins = {
      {"vivu", "VIVU", "VIvU", 0x00010000, {"USER", "SCANNER"}},
      {"folian", "FOLIAN", "FOLIAN", 0x00010300, {"ARCHIVER", "USER"}},
      {"hatcher", "HATCHER", "HATCHER", 0x00010300, {"ARCHIVER", "USER"}},
      {"postor", "POSTOR", "POSTOR", 0x00010300, {"USER"}},
      {"routex", "ROUTEX", "Routex", 0x00010100, {}},
  };
  return plugins;
}

// Codes a plug-in only acknowledges (answer 1, no kernel call) and codes it does not handle (answer
// -1, no kernel call). None of them needs svcInit first.
const std::map<std::string, std::vector<uint32_t>>& AcknowledgedCodes() {
  static const std::map<std::string, std::vector<uint32_t>> codes = {
      {"vivu", {256}}, {"folian", {257}}, {"hatcher", {257}}, {"postor", {}}, {"routex", {}}};
  return codes;
}

const std::map<std::string, std::vector<uint32_t>>& UnhandledCodes() {
  static const std::map<std::string, std::vector<uint32_t>> codes = {
      {"vivu", {0, 8, 257, 0x2000, 0xFFFFFFFFu}},
      {"folian", {0, 8, 2, 256, 0x1003, tv::postor::kCodePost}},
      {"hatcher", {0, 8, 2, 256, 0x1003}},
      {"postor", {0, 8, 256, 257, 0x1003, 0x2000}},
      {"routex", {0, 8, 257, 0x2000}},
  };
  return codes;
}

std::string Key(const char* plugin, uint32_t code) {
  return std::string(plugin) + " " + std::to_string(code);
}

TEST(PluginEntry, CommonCodesOfTheFivePlugins) {
  CodesByPlugin ask;
  for (const PluginFacts& p : Plugins()) {
    std::vector<uint32_t> codes = {kSvcInfoName, kSvcInfoAuthor, kSvcVersion, kSvcSystemVersion,
                                   kSvcRequirements};
    for (uint32_t c : AcknowledgedCodes().at(p.file)) codes.push_back(c);
    for (uint32_t c : UnhandledCodes().at(p.file)) codes.push_back(c);
    ask.emplace_back(p.file, codes);
  }
  const std::map<std::string, std::string> got = AskPluginsInChild(ask);

  for (const PluginFacts& p : Plugins()) {
    SCOPED_TRACE(p.file);
    ASSERT_EQ(got.count(std::string(p.file) + " load-error"), 0u)
        << got.at(std::string(p.file) + " load-error");
    auto answer = [&](uint32_t code) {
      auto it = got.find(Key(p.file, code));
      return it == got.end() ? std::string("(no answer)") : it->second;
    };
    EXPECT_EQ(answer(kSvcInfoName),
              "1 varSet(Kernel.Plugins.Info.Name," + std::string(p.display_name) + ")");
    EXPECT_EQ(answer(kSvcInfoAuthor),
              "1 varSet(Kernel.Plugins.Info.Author," + std::string(tv::kAuthorText) + ")");
    EXPECT_EQ(answer(kSvcVersion), std::to_string(static_cast<int32_t>(p.version)) + " ");
    EXPECT_EQ(answer(kSvcSystemVersion), std::to_string(0x000E0200) + " ");
    // Requirements in declaration order; routex declares none and calls nothing.
    std::string requires_calls;
    for (const char* r : p.requires_services)
      requires_calls += std::string(requires_calls.empty() ? "" : ";") + "srvRequire(" + p.service +
                        "," + r + ")";
    EXPECT_EQ(answer(kSvcRequirements), "1 " + requires_calls);
    for (uint32_t code : AcknowledgedCodes().at(p.file))
      EXPECT_EQ(answer(code), "1 ") << "code " << code;
    for (uint32_t code : UnhandledCodes().at(p.file))
      EXPECT_EQ(answer(code), "-1 ") << "code " << code;
  }
}

// The names a shared library defines in its dynamic symbol table (what dlsym can find), read from
// the file itself.
std::set<std::string> ExportedNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string file(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(file.data(), static_cast<std::streamsize>(file.size()));
  std::set<std::string> names;
  auto fits = [&](uint64_t offset, uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
  };
  ElfW(Ehdr) header;
  if (!fits(0, sizeof header)) return {"(not ELF)"};
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shentsize != sizeof(ElfW(Shdr)))
    return {"(not ELF)"};
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!fits(header.e_shoff, sections.size() * sizeof(ElfW(Shdr)))) return {"(bad sections)"};
  std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
  for (const ElfW(Shdr) & section : sections) {
    if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
    const ElfW(Shdr)& strings = sections[section.sh_link];
    if (!fits(section.sh_offset, section.sh_size) || !fits(strings.sh_offset, strings.sh_size))
      return {"(bad dynsym)"};
    for (uint64_t at = 0; at + sizeof(ElfW(Sym)) <= section.sh_size; at += sizeof(ElfW(Sym))) {
      ElfW(Sym) sym;
      std::memcpy(&sym, file.data() + section.sh_offset + at, sizeof sym);
      const int binding = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.sh_size ||
          (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
        continue;
      names.insert(std::string(file.c_str() + strings.sh_offset + sym.st_name));
    }
  }
  return names;
}

TEST(PluginEntry, EachPluginExportsOnlyService) {
  for (const PluginFacts& p : Plugins()) {
    EXPECT_EQ(ExportedNames(std::string(TV_PLUGIN_DIR) + "/" + p.file + ".so"),
              std::set<std::string>{"SERVICE"})
        << p.file;
  }
}

// The kernel operations, read from the one header that declares them.
std::set<std::string> DeclaredOperations() {
  std::ifstream in(std::string(TV_SOURCE_DIR) + "/framework/include/trelvane/kernel_api.h");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  static const std::regex kDeclaration(R"(\nTV_API [^(;]*?(\w+)\()");
  for (std::sregex_iterator it(text.begin(), text.end(), kDeclaration), end; it != end; ++it)
    names.insert((*it)[1].str());
  return names;
}

// The names a shared library needs from elsewhere that come from no versioned system library
// (libc, libstdc++, libgcc), nor are weak hooks of the toolchain or the sanitizer runtime; as
// listed by `nm -D --undefined-only`. Empty with *ran false when nm could not be run. *sanitized
// tells that the library was built with a sanitizer, whose run-time library supplies many C and
// C++ functions (malloc, memcpy, operator new) without a version.
std::set<std::string> ForeignUndefinedNames(const std::string& file, bool* ran, bool* sanitized) {
  std::set<std::string> names;
  *ran = false;
  *sanitized = false;
  FILE* pipe = popen(("nm -D --undefined-only '" + file + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return names;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  *ran = pclose(pipe) == 0;
  std::istringstream lines(out);
  std::string type, name;
  while (lines >> type >> name) {
    if (type == "w" || name.find('@') != std::string::npos) continue;
    if (name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 ||
        name.rfind("__lsan", 0) == 0 || name.rfind("__sanitizer", 0) == 0) {
      *sanitized = true;
      continue;
    }
    names.insert(name);
  }
  return names;
}

// A plug-in reaches the kernel only through its C interface: any other name it needs from the
// kernel library would tie it to the kernel's internals.
TEST(PluginEntry, EachPluginNeedsOnlyKernelOperations) {
  const std::set<std::string> operations = DeclaredOperations();
  ASSERT_TRUE(operations.count("listCreate") && operations.count("recordOf") &&
              operations.count("kernelRunArgs"))
      << "kernel_api.h was not read";
  for (const PluginFacts& p : Plugins()) {
    SCOPED_TRACE(p.file);
    bool ran = false, sanitized = false;
    std::set<std::string> needed =
        ForeignUndefinedNames(std::string(TV_PLUGIN_DIR) + "/" + p.file + ".so", &ran, &sanitized);
    if (!ran) GTEST_SKIP() << "nm could not be run";
    if (sanitized) GTEST_SKIP() << "a sanitized build: the system's names are not versioned";
    std::string others;
    for (const std::string& name : needed)
      if (operations.count(name) == 0) others += " " + name;
    EXPECT_EQ(others, "");
    EXPECT_FALSE(needed.empty()) << "no kernel operation found";
  }
}

// The kernel library exports its C interface and nothing else: every operation kernel_api.h
// declares, and none of the C++ inside (its own functions or the std:: code it instantiates), so
// that nothing outside can come to depend on the internals.
TEST(PluginEntry, KernelLibraryExportsOnlyItsCInterface) {
  const std::set<std::string> operations = DeclaredOperations();
  ASSERT_TRUE(operations.count("listCreate") && operations.count("kernelRunArgs"))
      << "kernel_api.h was not read";
  const std::string library = std::string(TV_PLUGIN_DIR) + "/../libtrelvane-kernel.so";
  FILE* pipe = popen(("nm -D --defined-only '" + library + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pclose(pipe) != 0) GTEST_SKIP() << "nm could not be run on " << library;
  std::set<std::string> exported;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) exported.insert(name);
  }
  std::string others, missing;
  for (const std::string& name : exported)
    if (operations.count(name) == 0) others += " " + name;
  for (const std::string& name : operations)
    if (exported.count(name) == 0) missing += " " + name;
  EXPECT_EQ(others, "") << "exported beyond kernel_api.h";
  EXPECT_EQ(missing, "") << "declared in kernel_api.h but not exported";
}

}  // namespace
