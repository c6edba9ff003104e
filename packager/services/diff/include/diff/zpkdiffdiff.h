#pragma once
// The holder of one differ (`zpkdiffdiff`): every run makes a fresh differ from its loader and
// gives the one before back first, so a differ never serves two files.
#include <cstdint>
#include <sstream>
#include <string>

#include "diff/diff_loader.h"
#include "zpk_diff_api.h"

namespace zpk::services {

class zpkdiffdiff {
  public:
    explicit zpkdiffdiff(zpkdiffloader* loader) : loader_(loader) {}
    zpkdiffdiff(const zpkdiffdiff&) = delete;
    zpkdiffdiff& operator=(const zpkdiffdiff&) = delete;

    // The differ's answer; false with status -1 and "Failed to reset diff" in the error text
    // when no differ could be made.
    virtual bool run(ZPKDiffInFileStream* old_file, ZPKDiffInFileStream* new_file,
                     ZPKDiffOutDiffFileStream* diff);
    virtual ~zpkdiffdiff();

    int32_t GetStatus() const { return status_; }
    std::string GetErrorText() const { return error_text_.str(); }

  private:
    void ReleaseDiffer();

    zpkdiffloader* loader_;
    ZPKDiffDiffer* differ_ = nullptr;
    int32_t status_ = 0;
    std::ostringstream error_text_;
};

}  // namespace zpk::services
