// The bar's row of controls, and its order and cancel buttons: one slot each, coloured by side.
#pragma once

#include <QHash>
#include <QToolButton>

class QBoxLayout;

/// The row that holds the bar's controls in their order, left to right or, on a bar docked to
/// the left or right, top to bottom. Unlike a tool bar it has no overflow menu: every control
/// keeps a place on the bar. A control of fixed width keeps it in a row and takes the full
/// width in a column; a gap keeps its size along the row or column. UI thread only.
class TQuickDeskToolRow : public QWidget {
  Q_OBJECT
public:
  explicit TQuickDeskToolRow(QWidget *aParent = nullptr);

  void addWidget(QWidget *aControl);
  /// An empty gap of `aSize` pixels between controls, named for the settings file.
  QWidget *AddGap(const char *aName, int aSize);
  Qt::Orientation Orientation() const { return FOrientation; }
  void SetOrientation(Qt::Orientation aOrientation);

private:
  QBoxLayout *FLayout;
  Qt::Orientation FOrientation = Qt::Horizontal;
  QHash<QWidget *, int> FRowWidths; // control -> its fixed width in a row
  QHash<QWidget *, int> FGaps;      // gap -> its size
};

/// What a button sends, for its colour: nothing (an empty template, "Cancel Orders"), a buy or
/// a sell.
enum class TQuickDeskButtonSide { None, Buy, Sell };

/// A tool button of the bar. Every such button asks for the same room whatever its caption,
/// and a hidden one keeps its room, so that editing a caption or hiding a button never moves
/// the others under the pointer; a caption longer than the button shows elided (in full on
/// hover). Buy buttons are green and sell buttons red with white captions, which read on
/// light and dark themes alike; a disabled button keeps the theme's grey disabled look.
/// UI thread only.
class TQuickDeskButton : public QToolButton {
  Q_OBJECT
public:
  explicit TQuickDeskButton(QWidget *aParent = nullptr);

  TQuickDeskButtonSide Side() const { return FSide; }
  void SetSide(TQuickDeskButtonSide aSide);

  /// The room every button asks for in a row, from the font: about fourteen average characters
  /// and the menu arrow.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  /// The colours of a side's button (`QPalette::Button`, `QPalette::ButtonText`).
  static QColor SideColor(TQuickDeskButtonSide aSide);

protected:
  bool event(QEvent *aEvent) override;
  void paintEvent(QPaintEvent *aEvent) override;

private:
  TQuickDeskButtonSide FSide = TQuickDeskButtonSide::None;
};
