// Helpers of the vivu end-to-end tests: a node folder with areas and rule blocks, a message file
// for `filter`, and the printed result read back.
#ifndef TRELVANE_TESTS_VIVU_SUPPORT_H_
#define TRELVANE_TESTS_VIVU_SUPPORT_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/harness.h"

namespace tv::test {

// One message as `filter` prints it: header lines, body lines and the closing word ("killed",
// "changed", "unchanged" for the filtered message, "added" for a message an action posted).
struct PrintedMessage {
  std::map<std::string, std::string> headers;
  std::vector<std::string> body;
  std::string status;
};

struct FilterResult {
  RunResult run;
  bool parsed = false;
  PrintedMessage message;
  std::vector<PrintedMessage> added;

  // The arguments of the first log line with that identifier ("vivu.do.Save" ...), or empty.
  std::vector<std::string> Args(std::string_view id) const;
};

// Parses the console of a quiet `filter` run.
bool ParsePrinted(const std::string& console, PrintedMessage* message,
                  std::vector<PrintedMessage>* added);

// The input of `filter`.
struct TestMessage {
  std::string from = "Ivan Petrov";
  std::string to = "All";
  std::string subject = "Hello";
  std::string date = "05 Feb 01  13:04:59";
  std::string from_addr = "2:5020/100.0";
  std::string to_addr = "2:5020/200.0";
  std::vector<std::string> body;
};

// A temporary node: the base configuration with "Vivu.Enabled Yes", only the vivu plug-in, and
// `config` (areas and rule blocks) appended.
class VivuNode {
 public:
  explicit VivuNode(std::string_view config, bool enabled = true);
  const fs::path& dir() const { return dir_.path(); }
  fs::path operator/(std::string_view name) const { return dir_ / name; }
  // Writes the message to a file and runs `trelvane -q filter AREA FILE`.
  FilterResult Filter(std::string_view area, const TestMessage& message);
  // Later runs take these user and group ids (root only); the node folder and everything in it
  // now belongs to them.
  void RunAs(int uid, int gid);

 private:
  TempDir dir_;
  int uid_ = -1;
  int gid_ = -1;
};

// "Area TAG\n  Vivu.Extended B1\n  ...End\n"; netmail areas get "Netmail Yes".
std::string AreaConfig(std::string_view tag, std::vector<std::string> blocks, bool netmail = false);

// The kludge byte.
inline std::string K(std::string_view rest) {
  return "\x01" + std::string(rest);
}

}  // namespace tv::test

#endif  // TRELVANE_TESTS_VIVU_SUPPORT_H_
