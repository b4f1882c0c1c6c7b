// The program on the desktop's accessibility bus (AT-SPI), where screen readers meet it.
#pragma once

/// Makes the program's accessible objects answer every Properties call a screen reader makes.
///
/// Qt 6.4's AT-SPI bridge dies on `org.freedesktop.DBus.Properties.GetAll` (one argument,
/// which it reads as if it were `Get` with two: past the end of the argument list) and on a
/// `Get` or `Set` short of arguments, and on a table, text or value call (a `Get` of
/// "NRows", for one) to an object without that interface. Once the bridge is on the accessibility
/// bus, this puts a guard in front of the bridge's objects: it answers GetAll itself, with the
/// values the bridge gives to `Get` for every property of the interface (of every interface the
/// object lists, for the empty interface name), refuses a short Get or Set with InvalidArgs,
/// refuses a call (or property) of the Text, EditableText, Value or Table interface on an object
/// that has none with UnknownInterface, and hands every other call to the bridge unchanged. It
/// watches for the bridge's (re)connection for as long as the application runs. It also makes the
/// bar a window (a "frame") to readers. Idempotent; UI thread; needs a QCoreApplication.
void GuardAccessibilityBus();

class QFormLayout;
class QString;

/// `aText` as a screen reader should say it: without the mnemonic's "&" ("&&" stays one "&").
QString WithoutMnemonic(const QString &aText);

/// Gives every field of `aForm` without an accessible name its row label's text (a holder of a
/// box and its buttons names its first line box), and every label a name without its
/// mnemonic; an empty label takes its field's caption. A reader then says "Symbol, text" where
/// it would have said "text".
void NameFieldsByLabels(QFormLayout *aForm);
