/*
 * Advances a bar both from its own timer and from direct calls to Step; the position lives in the
 * caller's counter, which must outlive this object.
 */
#include "timer_bar.h"

#include <QProgressBar>
#include <QTimer>

namespace zpk::ui {

namespace {
constexpr int kTickMs = 300;
constexpr int kBarRange = 1000;
}  // namespace

CTimerBar::CTimerBar(QProgressBar* bar, TimerBarCounter* counter, QObject* parent)
    : QObject(parent), bar_(bar), counter_(counter), timer_(new QTimer(this)) {
    bar_->setRange(0, kBarRange);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { Step(); });
}

void CTimerBar::Start() { timer_->start(); }

void CTimerBar::Finish() {
    timer_->stop();
    bar_->setValue(kBarRange);
}

void CTimerBar::Step() {
    // Summed in 64 bits so that it cannot wrap. A counter of 995 with a random 7 gives 1012, shown
    // as 12.
    const uint64_t next = uint64_t{counter_->value} + 10 + counter_->random() % 10;
    counter_->value = next >= 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(next);
    bar_->setValue(static_cast<int>(counter_->value % kBarRange));
}

bool CTimerBar::IsRunning() const { return timer_->isActive(); }

}  // namespace zpk::ui
