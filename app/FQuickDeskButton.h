// The bar's row of controls, and its order and cancel buttons: one slot each, coloured by side.
#pragma once

#include <QFont>
#include <QHash>
#include <QToolButton>

class QBoxLayout;
struct TQuickDeskRgb;
enum class TQuickDeskTone;

QColor ToQColor(const TQuickDeskRgb &aColour);
TQuickDeskRgb FromQColor(const QColor &aColour);
/// Whether a widget's window background calls for the dark colours.
bool QuickDeskDark(const QWidget *aWidget);
/// A style sheet that sets both a tone's background and its text, so that no style keeps
/// either of its own ("QLineEdit", `aMore` for further declarations).
QString QuickDeskStyleSheet(const char *aSelector, TQuickDeskTone aTone, bool aDark,
                            const QString &aMore = {});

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
  /// Narrows the gaps to `aShare` of their size (1: as named), on a narrow row or a short
  /// column.
  void SetGapShare(double aShare);
  /// Narrows the controls of fixed width (the boxes) to `aShare` of it and their font to
  /// `aFontShare` of its size, on a very narrow row: the text inside a style's frame loses
  /// more than the box.
  void SetFixedShare(double aShare, double aFontShare);

private:
  QBoxLayout *FLayout;
  Qt::Orientation FOrientation = Qt::Horizontal;
  QHash<QWidget *, int> FRowWidths; // control -> its fixed width in a row
  QHash<QWidget *, int> FGaps;      // gap -> its size
  QHash<QWidget *, QFont> FFonts;   // control of fixed width -> its font at full width
  double FGapShare = 1, FFixedShare = 1, FFontShare = 1;
  void SizeGaps();
};

/// What a button sends, for its colour: nothing (an empty template, "Cancel Orders"), a buy or
/// a sell.
enum class TQuickDeskButtonSide { None, Buy, Sell };

/// A tool button of the bar. Every such button asks for the same room whatever its caption,
/// and a hidden one keeps its room, so that editing a caption or hiding a button never moves
/// the others under the pointer. It paints itself, background and text, whatever the style:
/// buy buttons green and sell buttons red with white captions, a button whose request is out
/// amber with dark text (uQuickDeskColours), a disabled one in the theme's disabled colours.
/// A caption longer than the button first shrinks its font down to a floor, then shows the
/// short text if it has one ("Cancel", outlined red), else its number and what fits of it
/// (in full on hover). The menu arrow is a part of its own, apart from the face, wide enough
/// to aim at. UI thread only.
class TQuickDeskButton : public QToolButton {
  Q_OBJECT
public:
  explicit TQuickDeskButton(QWidget *aParent = nullptr);

  TQuickDeskButtonSide Side() const { return FSide; }
  void SetSide(TQuickDeskButtonSide aSide);

  /// The room every button asks for in a row: as set (SetRowWidth), else from the font, about
  /// fourteen average characters and the menu arrow.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  /// The least width at which the caption shows whole in the button's own font.
  int WholeCaptionWidth() const;
  /// The room it asks for in a row (0: about fourteen average characters): the bar gives every
  /// button the same, what its longest caption needs, so that editing one moves no other.
  void SetRowWidth(int aPixels);

  /// The background of a side's button.
  static QColor SideColor(TQuickDeskButtonSide aSide);

  /// Shown amber while its request is out.
  bool InFlight() const { return FInFlight; }
  void SetInFlight(bool aValue);
  /// The number that stands for the caption when even the smallest font cannot hold it.
  void SetNumber(int aNumber);
  /// A shorter caption for a narrow button ("Cancel" for "Cancel Orders").
  void SetShortText(const QString &aText);
  /// The caption as painted, and the font it is painted in, for the button's present width.
  QString ShownText() const;
  QFont ShownFont() const;
  /// The menu arrow's part of the button (empty without a menu arrow).
  QRect ArrowRect() const;

  /// The smallest share of the font a caption shrinks to before it is shortened.
  static constexpr double kFontFloor = 0.7;
  /// The arrow's width, and its gap from the face.
  static constexpr int kArrowWidth = 16, kArrowGap = 3;

protected:
  bool event(QEvent *aEvent) override;
  void paintEvent(QPaintEvent *aEvent) override;
  void mousePressEvent(QMouseEvent *aEvent) override;

private:
  struct TFit {
    QFont Font;
    QString Text;
    bool Short = false;
  };
  TFit Fit() const;
  int ArrowRoom() const;

  TQuickDeskButtonSide FSide = TQuickDeskButtonSide::None;
  bool FInFlight = false;
  int FNumber = 0;
  int FRowWidth = 0;
  QString FShortText;
};
