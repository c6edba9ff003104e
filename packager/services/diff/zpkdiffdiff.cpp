/*
 * Runs each diff on a fresh differ from the loader, which takes it back at the next run or on
 * destruction.
 */
#include "diff/zpkdiffdiff.h"

namespace zpk::services {

void zpkdiffdiff::ReleaseDiffer() {
    if (differ_ != nullptr && loader_ != nullptr) loader_->DestroyDiffer(differ_);
    differ_ = nullptr;
}

bool zpkdiffdiff::run(ZPKDiffInFileStream* old_file, ZPKDiffInFileStream* new_file,
                      ZPKDiffOutDiffFileStream* diff) {
    ReleaseDiffer();
    differ_ = loader_ != nullptr ? loader_->CreateDiffer() : nullptr;
    // A missing loader ends here too, with status_ -1 and the streams untouched.
    if (differ_ == nullptr) {
        status_ = -1;
        error_text_ << "Failed to reset diff";
        return false;
    }
    return differ_->Diff(old_file, new_file, diff);
}

zpkdiffdiff::~zpkdiffdiff() { ReleaseDiffer(); }

}  // namespace zpk::services
