// Helpers of the GUI tests: answering modal dialogs, and a bar that records its orders.
#pragma once

#include <QApplication>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FQuickDesk.h"

namespace qdtest {

/// The dialog of type T the user would answer now: the modal one, or else a visible window of
/// that type (the error box stands without being modal), the newest first.
template <typename T> T *DialogToAnswer() {
  if (T *modal = qobject_cast<T *>(QApplication::activeModalWidget()))
    return modal;
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (auto it = windows.crbegin(); it != windows.crend(); ++it)
    if (T *dialog = qobject_cast<T *>(*it); dialog && dialog->isVisible())
      return dialog;
  return nullptr;
}

/// When the next dialog of type T comes up, runs `aAnswer` on it (which must close it).
/// Checks every few milliseconds from the event loop that the dialog runs. A dialog that
/// ignores its first moments (the confirmation) is answered once it takes input.
template <typename T> void AnswerNextDialog(std::function<void(T *)> aAnswer) {
  auto *timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, aAnswer] {
    if (T *dialog = DialogToAnswer<T>()) {
      if constexpr (requires { dialog->TakesInput(); })
        if (!dialog->TakesInput())
          return;
      timer->stop();
      timer->deleteLater();
      aAnswer(dialog);
    }
  });
  timer->start();
}

/// Waits out the desktop's double-click interval: the next press of the same button is a
/// press of its own, not the second click of a double-click.
inline void WaitPastPressInterval() {
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
}

/// What reached one of the bar's order operations.
struct TOrderCall {
  std::string Kind;
  TmrvQuickDeskOrderSide Side;
  std::string Symbol;
  long double Size, Stop, Limit;
  bool operator==(const TOrderCall &) const = default;
};

inline std::ostream &operator<<(std::ostream &aOut, const TOrderCall &c) {
  return aOut << c.Kind << "(" << int(c.Side) << ", " << c.Symbol << ", " << double(c.Size)
              << ", stop " << double(c.Stop) << ", limit " << double(c.Limit) << ")";
}

/// A bar whose order operations record their calls (or throw what a test asks for).
class TRecordingBar : public TFRMQuickDesk {
public:
  explicit TRecordingBar(std::unique_ptr<TAppBarShell> aShell = nullptr)
      : TFRMQuickDesk("FRMCoinbaseQuickDesk", nullptr, std::move(aShell)) {}

  std::vector<TOrderCall> Calls;
  std::vector<QToolButton *> Edits;
  std::function<void()> Throw; ///< run inside every order operation

  using TFRMQuickDesk::DoOrder;

protected:
  void Record(TOrderCall aCall) {
    if (Throw)
      Throw();
    Calls.push_back(std::move(aCall));
  }
  void DoEditOrder(QToolButton *aControl) override { Edits.push_back(aControl); }
  void DoMarketOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                     long double aSize) override {
    Record({"market", aSide, aSymbol, aSize, 0, 0});
  }
  void DoLimitOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol, long double aSize,
                    long double aLimitPrice) override {
    Record({"limit", aSide, aSymbol, aSize, 0, aLimitPrice});
  }
  void DoStopOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol, long double aSize,
                   long double aStopPrice) override {
    Record({"stop", aSide, aSymbol, aSize, aStopPrice, 0});
  }
  void DoStopLimitOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol, long double aSize,
                        long double aStopPrice, long double aLimitPrice) override {
    Record({"stoplimit", aSide, aSymbol, aSize, aStopPrice, aLimitPrice});
  }
};

/// Clicks the button part (not the menu arrow) of a drop-down tool button, pointer first.
inline void ClickButton(QToolButton *aButton) {
  const QPoint left(6, aButton->height() / 2);
  QTest::mouseMove(aButton, left);
  QTest::mouseClick(aButton, Qt::LeftButton, {}, left);
}

} // namespace qdtest
