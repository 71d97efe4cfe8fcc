/*
 * Posts one message per request, either as a plain text file or as a packet, and in single-packet
 * mode keeps one shared packet open across requests until Shutdown. Post reads and checks the
 * request, then picks a free output name, then passes the work to WriteText or WritePacket. The
 * flag is handed on after every valid request, even one that fails later. shared_ and
 * shared_count_ are set together on the first single-packet posting. They are cleared together on
 * Shutdown, or when a broken shared writer is dropped.
 */
#include "postor/postor_service.h"

#include <cerrno>
#include <cstring>

#include "postor/postor_codes.h"
#include "postor/text_writer.h"
#include "trelvane/text.h"

namespace tv::postor {

namespace {

// The system's error number, as every module logs it with "error.cant.create".
std::string ErrorText(int error) {
  return std::to_string(error);
}

}  // namespace

// Blank configured text means the key is absent and gives the default whatever the value is. Any
// other text uses the value clamped to the bounds, so "500" (value 500) and "lots" (value 0) both
// give kMinMaxMessageSize.
int32_t MaxMessageSize(std::string_view configured_text, int32_t value) {
  if (TrimBlanks(configured_text).empty()) return kDefaultMaxMessageSize;
  if (value < kMinMaxMessageSize) return kMinMaxMessageSize;
  if (value > kMaxMaxMessageSize) return kMaxMaxMessageSize;
  return value;
}

PostorService::~PostorService() {
  // Destroying the writer removes its temporary file: a packet that never got its terminator
  // must not appear under its final name.
  shared_.reset();
}

int32_t PostorService::Post() {
  PostingRequest request;
  RequestError error;
  // An invalid request is logged and answered at once, with no name search and no flag handed on.
  if (!ReadPostingRequest(host_, &request, &error)) {
    host_.Log(error.log_id, error.args);
    return kResultInvalid;
  }
  std::unique_ptr<BodyLines> body = host_.Body(request.data);
  // FindFreeName overwrites request.name, so the template is kept here for the failure log line.
  std::string name_template = request.name;
  int32_t result;
  if (!FindFreeName(&request)) {
    host_.Log("postor.no.free.name", {request.directory, name_template, IntText(kFreeNameTries)});
    result = kResultNoFreeName;
  } else if (request.kind == OutputKind::kText) {
    result = WriteText(request, *body);
  } else {
    result = WritePacket(request, *body);
  }
  host_.HandFlag(request.flag);
  return result;
}

bool PostorService::FindFreeName(PostingRequest* r) {
  // A request that will make a file of its own must not take the name the shared packet will
  // get at shut-down (that file is still under its temporary name).
  bool own_file = !r->single_packet || shared_ == nullptr;
  // Each try asks the host for a candidate and skips empty candidates and paths already present. A
  // host that keeps answering the template therefore fails after kFreeNameTries calls.
  for (int i = 0; i < kFreeNameTries; ++i) {
    std::string candidate = host_.UniqueName(r->name);
    std::string path = r->directory + candidate;
    if (candidate.empty() || host_.PathExists(path)) continue;
    // The shared packet's final path is compared by name because nothing exists on disk under that
    // name until Shutdown. A request that joins the shared packet never writes under its own name,
    // so it needs no such check.
    if (own_file && shared_ != nullptr && path == shared_->final_path()) continue;
    r->name = candidate;
    return true;
  }
  return false;
}

int32_t PostorService::WriteText(const PostingRequest& r, const BodyLines& body) {
  // Directory and name are joined by plain concatenation, so request.directory must already end
  // with its separator.
  std::string path = r.directory + r.name;
  int error = 0;
  if (!WriteTextFile(path, body, &error)) {
    host_.Log("error.cant.create", {path, ErrorText(error)});
    return kResultCantCreate;
  }
  host_.Log("postor.text.written", {path, IntText(body.Count())});
  return kResultWritten;
}

int32_t PostorService::WritePacket(const PostingRequest& r, const BodyLines& body) {
  std::string path = r.directory + r.name;
  std::unique_ptr<PacketWriter> own;
  PacketWriter* writer = shared_.get();
  int error = 0;
  // The shared writer is used only for a single-packet request while one is open. The first such
  // request creates its own writer here, and that writer is adopted as shared_ below.
  if (!r.single_packet || writer == nullptr) {
    own = PacketWriter::Create(path, &error);
    if (own == nullptr) {
      host_.Log("error.cant.create", {path, ErrorText(error)});
      return kResultCantCreate;
    }
    writer = own.get();
  }

  int parts = 0;
  if (!writer->WritePosting(r, body, max_part_, host_, &parts, &error)) {
    host_.Log("postor.write.failed", {writer->final_path(), ErrorText(error)});
    // A failing shared writer is dropped, together with its messages, only when it reports itself
    // broken. Otherwise it stays open for later postings and for Shutdown.
    if (own == nullptr && writer->broken()) {
      host_.Log("postor.shared.dropped", {writer->final_path(), IntText(shared_count_)});
      shared_.reset();
      shared_count_ = 0;
    }
    return kResultCantCreate;  // `own`, when set, removes its temporary file
  }

  if (r.single_packet) {
    if (own != nullptr) shared_ = std::move(own);
    ++shared_count_;
    host_.Log("postor.shared.added",
              {shared_->final_path(), IntText(parts), IntText(shared_count_)});
    return kResultWritten;
  }
  // A packet of its own is finished at once, which gives it its final name.
  if (!own->Finish(&error)) {
    LogFinishFailure(*own, error);
    return kResultCantCreate;
  }
  host_.Log("postor.packet.written", {path, IntText(parts)});
  return kResultWritten;
}

void PostorService::LogFinishFailure(const PacketWriter& writer, int error) {
  // EEXIST from Finish is logged as a kept packet, with both the temporary and the final path. Any
  // other error is logged as a failed write.
  if (error == EEXIST)
    host_.Log("postor.packet.kept", {writer.temp_path(), writer.final_path()});
  else
    host_.Log("postor.write.failed", {writer.final_path(), ErrorText(error)});
}

void PostorService::Shutdown() {
  // With no open shared packet there is nothing to finish, so a second call only returns.
  if (shared_ == nullptr) return;
  int error = 0;
  if (shared_->Finish(&error))
    host_.Log("postor.shared.closed", {shared_->final_path(), IntText(shared_count_)});
  else
    LogFinishFailure(*shared_, error);
  shared_.reset();
  shared_count_ = 0;
}

}  // namespace tv::postor
