// Menus of the bar that never swallow the click that closes them.
#pragma once

class QMenu;

/// Makes `aMenu` hand on the click that closes it: a press outside the open menu closes it and
/// is then delivered to the control under the pointer, as if no menu had been open, so that
/// "Cancel Orders" or an order button works at the first click. A click on the control that
/// opened the menu only closes it. UI thread only.
void ReplayClicksOutside(QMenu *aMenu);
