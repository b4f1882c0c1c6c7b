// The application's error box, and where it opens beside the bar.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <exception>

#include "uMagnetForm.h"

class QWidget;

/// Shows a `TmrvQuickDeskException` (and a setting that could not be stored or protected)
/// with one Ok, without waiting for it and without blocking any other window (several may
/// stand, stacked); every other exception is dropped. Opened from the bar (or a window on
/// it), the box lies beside the bar rather than over its buttons (PlaceBesideBar). UI thread.
void ShowErrorBox(QWidget *aParent, const std::exception &E);

/// Where a box of size `aBox` goes so that it does not cover a bar whose frame is `aBar`,
/// docked at `aEdge` (or floating), on a monitor whose work area is `aScreen`: below a bar at
/// the top, above one at the bottom, to the side of one at the left or right; a floating bar
/// gets it below, or above when there is no room below. The box stays inside `aScreen`.
QPoint PlaceBesideBar(const QRect &aBar, TAppBarEdge aEdge, QSize aBox, const QRect &aScreen);
