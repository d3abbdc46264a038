// A saved review on any bytes, read as a stored file and as the page's form:
// a record or one of the two refusals, never a crash; a record read is
// written and read back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "review/review_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace review = ornivo::review;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const review::ReviewSource source :
       {review::ReviewSource::kStored, review::ReviewSource::kFromPage}) {
    const auto record = review::read_review(text, source);
    if (!record) continue;
    const std::string written = review::write_review(*record);
    const auto again = review::read_review(written, review::ReviewSource::kStored);
    if (!again || review::write_review(*again) != written) std::abort();
  }
  return 0;
}
