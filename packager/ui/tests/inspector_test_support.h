#pragma once
// What the completeness and table viewer tests share: Python run on a package (so that expected
// values come from a reader we did not write), a main window in hidden mode, and a way to look
// into a modal dialog that a command runs.
#include <QProcess>
#include <QTimer>
#include <functional>
#include <string>

#include "window_test_support.h"

namespace zpk::ui::test_support {

// Runs `script` with python3; its standard output, or empty when it failed.
inline QString RunPython(const char* script, const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("python3"),
                  QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Triggers command `id` and hands the modal dialog it runs to `inspect` (which closes it).
// False when the command was dropped or no dialog came up.
inline bool InspectModal(CMainFrame* frame, int id, const std::function<void(QWidget*)>& inspect) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || seen) return;
        seen = true;
        poll.stop();
        inspect(modal);
        if (modal->isVisible()) modal->close();
    });
    poll.start();
    const bool ran = frame->TriggerCommand(id);
    poll.stop();
    return ran && seen;
}

// The window fixture with the hidden mode on: the view is made in a folder that holds the
// marker file.
class HiddenModeTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        char* here = getcwd(nullptr, 0);
        old_dir_ = here != nullptr ? here : "/";
        free(here);
        WriteFile(fs::path(dir_) / "Plumtreegarden", 1, 'x');
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        frame_ = std::make_unique<CMainFrame>(&zpk::packager::GetPackagerApp());
        frame_->show();
        ASSERT_TRUE(frame_->GetView()->IsHiddenMode());
    }
    void TearDown() override {
        if (chdir(old_dir_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_dir_;
        WindowTest::TearDown();
    }
    std::string old_dir_;
};

}  // namespace zpk::ui::test_support
