// BodyLines: read access to the lines of a message body without copying them. The posting's body
// is a kernel list that may hold megabytes; the writers walk it line by line.
#ifndef TRELVANE_POSTOR_BODY_LINES_H_
#define TRELVANE_POSTOR_BODY_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::postor {

class BodyLines {
 public:
  virtual ~BodyLines() = default;
  virtual int32_t Count() const = 0;
  // Line `index` (1 to Count()); an absent (nil) line reads as empty. The view stays valid until
  // the next call.
  virtual std::string_view Line(int32_t index) const = 0;
};

// Lines held in a vector (tests, benchmarks).
class VectorBody : public BodyLines {
 public:
  explicit VectorBody(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  int32_t Count() const override { return static_cast<int32_t>(lines_.size()); }
  std::string_view Line(int32_t index) const override {
    if (index < 1 || index > Count()) return {};
    return lines_[static_cast<size_t>(index - 1)];
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace tv::postor

#endif  // TRELVANE_POSTOR_BODY_LINES_H_
