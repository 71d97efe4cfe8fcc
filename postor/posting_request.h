// The posting request: the "post." variables read afresh for every posting, in a fixed order, the
// first invalid value stopping the reading.
#ifndef TRELVANE_POSTOR_POSTING_REQUEST_H_
#define TRELVANE_POSTOR_POSTING_REQUEST_H_

#include <string>
#include <string_view>
#include <vector>

#include "postor/postor_host.h"
#include "trelvane/address.h"
#include "trelvane/kernel_api.h"

namespace tv::postor {

enum class OutputKind { kText, kPacket };
enum class AreaKind { kEchomail, kNetmail };

struct PostingRequest {
  OutputKind kind = OutputKind::kText;
  std::string name;       // file-name template; the free name once the search found one
  std::string directory;  // absolute, ends with '/'
  std::string area_tag;
  AreaKind area = AreaKind::kEchomail;
  FtnAddress from_addr;
  std::string from_name;
  FtnAddress to_addr;
  std::string to_name;
  std::string subject;
  FtnAddress pkt_from;
  FtnAddress pkt_to;
  std::string password;  // upper case
  std::string flag;      // upper case
  bool single_packet = false;
  TvHandle data = 0;  // kernel list of body lines, the caller's
};

// Why a request was refused: the log identifier and its arguments (variable name, value).
struct RequestError {
  std::string log_id;
  std::vector<std::string> args;
};

// Reads the request from the host's variables ("post.Data" first, then the table order; nothing
// after the first invalid value is read). False with *error filled when the request is invalid.
bool ReadPostingRequest(PostorHost& host, PostingRequest* request, RequestError* error);

// "2:5020/1.2,John" -> {"2:5020/1.2", "John"}: leading blanks removed, split at the first comma,
// the name kept exactly as it follows the comma; no comma -> the whole text and an empty name.
struct AddressAndName {
  std::string address;
  std::string name;
};
AddressAndName SplitAddressAndName(std::string_view text);

// Whether `text` is a usable FTN address: after the blanks around it and anything from the first
// blank or '@' on are dropped, zone:net/node or zone:net/node.point in decimal, each part at most
// 65535 (packets store 16 bits). An empty text counts as usable (the address 0:0/0.0).
bool IsFtnAddressText(std::string_view text);

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_POSTING_REQUEST_H_
