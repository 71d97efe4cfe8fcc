// PostorService: the state of the postor plug-in between start-up and shut-down (the maximum part
// size and, in single-packet mode, the shared packet) and the posting of one message (0x6222).
#ifndef TRELVANE_POSTOR_POSTOR_SERVICE_H_
#define TRELVANE_POSTOR_POSTOR_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "postor/packet_writer.h"
#include "postor/posting_request.h"
#include "postor/postor_host.h"

namespace tv::postor {

// The maximum part size from the configuration: an empty (absent) value gives the default, any
// other is `value` (the key read as a number, 0 when it is none) held within the bounds.
int32_t MaxMessageSize(std::string_view configured_text, int32_t value);

class PostorService {
 public:
  // `host` must outlive the service.
  PostorService(PostorHost& host, int32_t max_part) : host_(host), max_part_(max_part) {}
  ~PostorService();  // an unfinished shared packet is removed, never left under its final name

  // Posts the message the "post." variables describe; answers a Result code.
  int32_t Post();
  // Ends the shared packet with its terminator and gives it its final name.
  void Shutdown();

  int32_t max_part() const { return max_part_; }
  int32_t shared_count() const { return shared_count_; }

 private:
  bool FindFreeName(PostingRequest* request);
  int32_t WriteText(const PostingRequest& request, const BodyLines& body);
  int32_t WritePacket(const PostingRequest& request, const BodyLines& body);
  void LogFinishFailure(const PacketWriter& writer, int error);

  PostorHost& host_;
  int32_t max_part_;
  std::unique_ptr<PacketWriter> shared_;  // the single-packet mode packet, while open
  int32_t shared_count_ = 0;              // messages in it so far
};

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_POSTOR_SERVICE_H_
