// The drag data outlives its own extraction: a target that stops waiting ends the drag while the
// extraction's event loop runs, and the drag (with its data) must not be deleted inside it.
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "dnd/package_drop_source.h"
#include "window_test_support.h"

using namespace zpk::ui;
using namespace zpk::ui::test_support;

namespace {

struct Held {
    QPointer<QObject> owner;
    QPointer<QObject> data;
};

}  // namespace

TEST(DragDataLifetime, TheDragIsDeletedOnlyAfterTheExtractionAndOnceAgainAsked) {
    App();
    auto* owner = new QObject;  // stands for the drag, which deletes its data
    auto source = std::make_shared<CPackageDropSource>();
    source->SetTempDirectory(MakeTempDir() + "/");
    source->AddEntry(source->GetTempDirectory() + "a.txt", "a.txt");
    auto* data = new CPackageDragData(source);
    data->setParent(owner);
    data->SetOwner(owner);
    Held held{owner, data};
    int runs = 0;
    QByteArray inner;
    source->SetRunner([&](std::unique_ptr<zpk::services::PackageTask>) -> uint32_t {
        ++runs;
        // The extraction's own loop: the platform gives up on the drag and deletes it, and a
        // second request arrives before the files are complete.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            held.owner->deleteLater();
            inner = static_cast<QMimeData*>(held.data.data())->data("text/uri-list");
        });
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_NE(held.owner, nullptr) << "deleted inside the extraction";
        return 0;
    });
    const QByteArray outer = data->data("text/uri-list");
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(inner.isEmpty()) << "paths offered before the files were complete";
    EXPECT_TRUE(outer.contains("a.txt"));
    // The deletion asked for meanwhile happens afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(held.owner, nullptr);
    EXPECT_EQ(held.data, nullptr);
    std::filesystem::remove_all(source->GetTempDirectory());
}

TEST(DragDataLifetime, ARefusedExtractionCanBeAskedForAgain) {
    App();
    auto source = std::make_shared<CPackageDropSource>();
    source->SetTempDirectory(MakeTempDir() + "/");
    source->AddEntry(source->GetTempDirectory() + "a.txt", "a.txt");
    CPackageDragData data(source);
    uint32_t answer = kRefusedBusy;
    int runs = 0;
    source->SetRunner([&](std::unique_ptr<zpk::services::PackageTask>) {
        ++runs;
        return answer;
    });
    data.data("text/uri-list");
    answer = 0;
    data.data("text/uri-list");
    data.data("text/uri-list");
    EXPECT_EQ(runs, 2);  // refused, then run once
    EXPECT_EQ(source->Extractions(), 1);
    std::filesystem::remove_all(source->GetTempDirectory());
}
