#pragma once
// The bar of a worker whose progress is unknown: a 300 ms timer, and every progress event the
// worker posts, move it on by 10 plus a pseudo-random 0 to 9 steps, modulo 1000. Each dialog
// class keeps one counter for the program's run, so the bar goes on where the last one stopped.
#include <QObject>
#include <cstdint>
#include <random>

class QProgressBar;
class QTimer;

namespace zpk::ui {

struct TimerBarCounter {
    uint32_t value = 0;
    std::minstd_rand random;
};

class CTimerBar : public QObject {
  public:
    CTimerBar(QProgressBar* bar, TimerBarCounter* counter, QObject* parent);
    void Start();
    // Stops the timer and fills the bar.
    void Finish();
    // One step of the counter; the bar shows it modulo 1000.
    void Step();
    bool IsRunning() const;

  private:
    QProgressBar* bar_;
    TimerBarCounter* counter_;
    QTimer* timer_;
};

}  // namespace zpk::ui
