// The packet writer: postings as packed messages of a FidoNet type 2+ packet, cut into parts when
// the body is long. The packet is written under a temporary name and gets its final name only when
// Finish() has written the terminator, so a mailer never picks up an unfinished packet.
#ifndef TRELVANE_POSTOR_PACKET_WRITER_H_
#define TRELVANE_POSTOR_PACKET_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "postor/body_lines.h"
#include "postor/output_file.h"
#include "postor/posting_request.h"
#include "postor/postor_host.h"

namespace tv::postor {

// Texts of the packed message header are cut to what FTS-0001 readers accept.
inline constexpr size_t kMaxNameLength = 35;
inline constexpr size_t kMaxSubjectLength = 71;
inline constexpr size_t kDateTextLength = 19;

class PacketWriter {
 public:
  // A new packet to become `final_path`; null with *error (errno) when it cannot be created.
  static std::unique_ptr<PacketWriter> Create(const std::string& final_path, int* error);

  // Writes the posting: the packet header first when nothing is in the packet yet, then one packed
  // message per part of at most `max_part` body bytes (a part may pass it by its last line). Parts
  // come back in *parts. On a write error everything this call wrote is taken back, *error holds
  // the errno and the answer is false; what earlier calls wrote stays.
  bool WritePosting(const PostingRequest& request, const BodyLines& body, int32_t max_part,
                    PostorHost& host, int* parts, int* error);

  // Writes the terminator and gives the packet its final name. False with *error when that fails;
  // the packet is then removed, or kept under temp_path() when its final name was taken meanwhile.
  bool Finish(int* error);

  // True after a write error that could not be taken back: the packet must be dropped.
  bool broken() const { return broken_; }
  const std::string& final_path() const { return file_->final_path(); }
  const std::string& temp_path() const { return file_->temp_path(); }

 private:
  explicit PacketWriter(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
  void StartPart(const PostingRequest& request, const std::string& date, const std::string& pid,
                 PostorHost& host);
  size_t WriteBodyLine(std::string_view line, const std::string& origin);

  std::unique_ptr<OutputFile> file_;
  std::string scratch_;
  bool broken_ = false;  // one body line with the macro replaced
};

// Replaces every "@originaddr", in any letter case, with `address`; not cut at 255 bytes.
std::string ReplaceOriginAddr(std::string_view line, std::string_view address);

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_PACKET_WRITER_H_
