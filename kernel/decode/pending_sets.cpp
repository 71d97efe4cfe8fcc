/*
 * Keeps the parts of multi-part sets as text files, one folder per set and one file per part
 * number. Put encodes a part as a magic line, "key value" header lines, a blank line and the data
 * lines, and writes it through an atomic file. Parts reads every part file of a folder back
 * through Decode and sorts them by number, and SetComplete decides from that sorted list whether
 * the set is whole. Sets and Remove let a sweep list the set folders and drop the ones it no
 * longer wants.
 */
#include "kernel/decode/pending_sets.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "trelvane/file_io.h"

namespace tv::kernel {

namespace {

namespace fs = std::filesystem;

// Every part file must start with this line; Decode refuses a file without it.
constexpr char kMagic[] = "TVPART 1";

// FNV-1a over the set key; SetFolder turns it into the folder name, so the area, sender and
// subject text in the key never reaches the file system.
uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A header value on one line: line-end bytes become '?'.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = '?';
  return text;
}

// Data lines hold only uuencode characters (ReadUueMessage keeps nothing else).
std::string Encode(const std::string& name, const UueMessagePart& p, int64_t now) {
  std::string out = std::string(kMagic) + "\n";
  out += "time " + std::to_string(now) + "\n";
  out += "number " + std::to_string(p.number) + "\n";
  out += "total " + std::to_string(p.total) + "\n";
  out += "name " + OneLine(name) + "\n";
  if (p.has_begin) out += "begin " + std::to_string(p.mode) + " " + OneLine(p.begin_name) + "\n";
  if (p.has_end) out += "end\n";
  out += "section " + std::to_string(p.section_sum) + " " + std::to_string(p.section_size) + "\n";
  if (p.section_check.present)
    out += "sectioncheck " + std::to_string(p.section_check.sum) + " " +
           std::to_string(p.section_check.size) + "\n";
  if (p.file_check.present)
    out += "filecheck " + std::to_string(p.file_check.sum) + " " +
           std::to_string(p.file_check.size) + "\n";
  // The blank line ends the header; everything after it is data. Data lines are never empty, so
  // none of them can be mistaken for this line.
  out += "\n";
  out += p.data;
  return out;
}

// Unknown keys are skipped. A numeric value that does not parse makes the whole file unreadable,
// and so does a number outside 1..kMaxParts or a total outside 0..kMaxParts: "number 0" returns
// false, and the path goes into the bad list.
bool Decode(const std::string& bytes, StoredPart* out) {
  std::istringstream in(bytes);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;
  UueMessagePart& p = out->part;
  bool header_done = false;
  while (std::getline(in, line)) {
    if (line.empty()) {
      header_done = true;
      break;
    }
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    std::istringstream v(value);
    if (key == "time") {
      v >> out->arrived;
    } else if (key == "number") {
      v >> out->number;
    } else if (key == "total") {
      v >> out->total;
    } else if (key == "name") {
      out->name = value;
    } else if (key == "begin") {
      p.has_begin = true;
      v >> p.mode;
      // The name is everything after the first blank that follows the mode: the value "644 my
      // file.zip" gives "my file.zip".
      size_t cut = value.find(' ');
      p.begin_name = cut == std::string::npos ? std::string() : value.substr(cut + 1);
    } else if (key == "end") {
      p.has_end = true;
    } else if (key == "section") {
      v >> p.section_sum >> p.section_size;
    } else if (key == "sectioncheck") {
      p.section_check.present = true;
      v >> p.section_check.sum >> p.section_check.size;
    } else if (key == "filecheck") {
      p.file_check.present = true;
      v >> p.file_check.sum >> p.file_check.size;
    }
    if (v.fail() && key != "name" && key != "end") return false;
  }
  // A file cut off before the blank line is unreadable.
  if (!header_done) return false;
  // getline drops each '\n', so one is put back after every line, including a last line that had
  // none.
  while (std::getline(in, line)) {
    p.data += line;
    p.data.push_back('\n');
  }
  p.number = out->number;
  p.total = out->total;
  return out->number >= 1 && out->number <= kMaxParts && out->total >= 0 && out->total <= kMaxParts;
}

}  // namespace

std::string MultipartStore::SetFolder(const std::string& key) const {
  char hex[17];
  // 16 lowercase hex digits, zero-padded; the 17th byte is the terminator.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
  return folder_ + "/" + hex;
}

int MultipartStore::Put(const std::string& key, const std::string& name, const UueMessagePart& part,
                        int64_t now) {
  std::string set = SetFolder(key);
  std::error_code ec;
  fs::create_directories(set, ec);
  if (ec) return ec.value();
  char file[16];
  // Part 7 becomes "007.part". A part of the same number replaces the earlier file.
  std::snprintf(file, sizeof file, "%03d.part", part.number);
  files::AtomicFile out;
  int err = out.Open(set + "/" + file);
  if (err == 0) err = out.Write(Encode(name, part, now));
  if (err == 0) err = out.Commit();
  return err;
}

std::vector<StoredPart> MultipartStore::Parts(const std::string& set_folder,
                                              std::vector<std::string>* bad) const {
  std::vector<StoredPart> parts;
  std::error_code ec;
  // An error while listing ends the loop, and the parts gathered so far are returned.
  for (fs::directory_iterator it(set_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string path = it->path().string();
    // Files without the .part extension and names starting with '.' are skipped. A file that
    // cannot be read, is empty, or fails Decode is reported in *bad when the caller asks for it.
    if (it->path().extension() != ".part" || it->path().filename().string()[0] == '.') continue;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StoredPart part;
    if (!in.bad() && !bytes.empty() && Decode(bytes, &part)) {
      parts.push_back(std::move(part));
    } else if (bad != nullptr) {
      bad->push_back(path);
    }
  }
  std::sort(parts.begin(), parts.end(),
            [](const StoredPart& a, const StoredPart& b) { return a.number < b.number; });
  return parts;
}

std::vector<std::string> MultipartStore::Sets() const {
  std::vector<std::string> sets;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    // Only folders count. They are sorted by path, so every sweep visits them in the same order.
    if (it->is_directory(ec)) sets.push_back(it->path().string());
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

void MultipartStore::Remove(const std::string& set_folder) const {
  std::error_code ec;
  // Errors are ignored; a folder that stays behind is listed by Sets again on the next sweep.
  fs::remove_all(set_folder, ec);
}

// N is the largest announced total, or else the lowest part number carrying an end line. Example:
// parts 1, 2 and 3, none announcing a total, with 3 ending, give N = 3. Then the first three
// entries must be numbered 1 to 3, part 1 must have its begin line and part 3 its end line; a
// stray part 4 does not prevent completion. *total is set even when the result is false.
bool SetComplete(const std::vector<StoredPart>& parts, int* total) {
  int announced = 0, ended = 0;
  for (const StoredPart& p : parts) {
    if (p.total > announced) announced = p.total;
    if (p.part.has_end && (ended == 0 || p.number < ended)) ended = p.number;
  }
  int n = announced > 0 ? announced : ended;
  *total = n;
  if (n == 0 || static_cast<int>(parts.size()) < n) return false;
  for (int i = 0; i < n; ++i)
    if (parts[static_cast<size_t>(i)].number != i + 1) return false;
  return parts[0].part.has_begin && parts[static_cast<size_t>(n - 1)].part.has_end;
}

}  // namespace tv::kernel
