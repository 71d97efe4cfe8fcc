// Loading plug-ins and routing service messages between them and the built-in services.
#ifndef TRELVANE_KERNEL_PLUGIN_HOST_H_
#define TRELVANE_KERNEL_PLUGIN_HOST_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tv::kernel {

struct PluginInfo {
  std::string service;  // "VIVU"
  std::string path;
  std::string name;                   // code 3
  std::string author;                 // code 4
  uint32_t version = 0;               // code 5
  uint32_t system_version = 0;        // code 6
  bool started = false;               // answered 1 to start-up
  bool start_failed = false;          // answered 0, or a service it requires was missing
  std::vector<std::string> required;  // services it declared at 258, as given
  // Its configuration keys as it answered code 7 (one "KINDS<TAB>KEY<TAB>TYPE<TAB>DEFAULT<TAB>
  // MEANING" text each); keys_known is false when it did not answer 1.
  bool keys_known = false;
  std::vector<std::string> config_keys;
};

// Loads the plug-ins of the Plugin keys (default: the five from the plugins folder beside the
// kernel library), asks each 258, 3, 4, 5, 6 and then starts them with 1, every one after the
// services it requires. A file that cannot be a plug-in is refused with a log line; the run goes
// on without it. With `start` false the plug-ins are loaded and asked (their keys too) but not
// started: nothing of theirs runs, for commands that only read the configuration.
void PluginsLoad(bool start = true);
// Sends 2 to every plug-in that was sent 1, in reverse order, and unloads them all.
void PluginsUnload();

// Sends `code` with data 0 to every started plug-in, in start-up order.
void BroadcastToPlugins(uint32_t code);
// Whether a started plug-in or built-in service answers to that name.
bool ServiceAvailable(const std::string& service);
// Whether the plug-in of that service was loaded but could not be started.
bool ServiceStartFailed(const std::string& service);
std::vector<PluginInfo> LoadedPlugins();

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_PLUGIN_HOST_H_
