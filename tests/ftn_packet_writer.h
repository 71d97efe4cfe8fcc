// A small packet writer for tests and benchmarks: type 2+ packets of netmail and echomail from
// 2:5020/NODE to 2:5020/9999, written from the published layout (58-byte header, packed
// messages, the 0x0000 end), independent of postor's writer and the kernel's reader.
#ifndef TRELVANE_TESTS_FTN_PACKET_WRITER_H_
#define TRELVANE_TESTS_FTN_PACKET_WRITER_H_

#include <string>
#include <vector>

namespace tv::test {

inline void Put16(std::string& b, unsigned v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

struct OutMessage {
  unsigned from_node = 2, to_node = 9999;
  std::string from_name = "Link Sysop", to_name = "AreaFix", subject;
  std::vector<std::string> lines;  // joined with CR
};

// A type 2+ packet from 2:5020/FROM_NODE to 2:5020/9999, written from the published layout.
inline std::string MakePacket(unsigned from_node, const std::vector<OutMessage>& messages) {
  std::string b;
  Put16(b, from_node);
  Put16(b, 9999);
  for (unsigned v : {2026u, 11u, 14u, 3u, 40u, 0u, 0u, 2u}) Put16(b, v);  // date, baud, type 2
  Put16(b, 5020);
  Put16(b, 5020);
  b.push_back(0);
  b.push_back(0);
  b.append(8, '\0');  // no password
  Put16(b, 2);
  Put16(b, 2);
  Put16(b, 0);       // aux net
  Put16(b, 0x0100);  // capability word, byte-swapped copy
  b.push_back(0);
  b.push_back(0);
  Put16(b, 0x0001);  // capability word
  Put16(b, 2);
  Put16(b, 2);
  Put16(b, 0);
  Put16(b, 0);
  b.append(4, '\0');
  for (const OutMessage& m : messages) {
    Put16(b, 2);
    Put16(b, m.from_node);
    Put16(b, m.to_node);
    Put16(b, 5020);
    Put16(b, 5020);
    Put16(b, 0);  // attributes
    Put16(b, 0);
    std::string date = "14 Nov 26  03:40:00";
    b += date;
    b.push_back(0);
    for (const std::string* s : {&m.to_name, &m.from_name, &m.subject}) {
      b += *s;
      b.push_back(0);
    }
    for (const std::string& l : m.lines) b += l + "\r";
    b.push_back(0);
  }
  Put16(b, 0);
  return b;
}

}  // namespace tv::test

#endif  // TRELVANE_TESTS_FTN_PACKET_WRITER_H_
