// The plug-in's two exports and its factory. Nothing else leaves the library (exports.map).
#include <new>

#include "zpk_diff_api.h"
#include "zstd_differ.h"
#include "zstd_merger.h"

namespace jojodiff {
namespace {

// Holds no state. An object must go back to the Destroy method that matches its Create, because
// the cast to the concrete type is unchecked.
class ZstdFactory final : public ZPKDiffFactory {
  public:
    // Without memory the caller gets null instead of an exception, which could not cross noexcept.
    ZPKDiffDiffer* CreateDiffer() noexcept override { return new (std::nothrow) ZstdDiffer(); }
    void DestroyDiffer(ZPKDiffDiffer* differ) noexcept override {
        delete static_cast<ZstdDiffer*>(differ);
    }
    ZPKDiffMerger* CreateMerger() noexcept override { return new (std::nothrow) ZstdMerger(); }
    void DestroyMerger(ZPKDiffMerger* merger) noexcept override {
        delete static_cast<ZstdMerger*>(merger);
    }
};

}  // namespace
}  // namespace jojodiff

// C linkage keeps the exported names unmangled, so they can be looked up as written.
#define JOJODIFF_EXPORT extern "C" __attribute__((visibility("default")))

JOJODIFF_EXPORT ZPKDiffFactory* CreateZPKDiffFactory() noexcept {
    return new (std::nothrow) jojodiff::ZstdFactory();
}

JOJODIFF_EXPORT void DestoryZPKDiffFactory(ZPKDiffFactory* factory) noexcept {
    delete static_cast<jojodiff::ZstdFactory*>(factory);
}
