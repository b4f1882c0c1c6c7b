/*
 * Puts a filter in front of the object tree Qt's accessibility bridge serves on D-Bus, and gives
 * the bar and its form fields names and roles a screen reader can use. GuardAccessibilityBus
 * starts a timer that waits until the bridge has registered its objects, then registers a guard
 * under the same path. From then on calls reach the guard first: it refuses malformed ones and
 * those for interfaces an object lacks, answers GetAll itself and forwards the others. GetAll is
 * split into single Get calls sent over a second bus connection, so its answer arrives later
 * through the event loop.
 */
#include "uAccessibilityBus.h"

#include "uMagnetForm.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <utility>

namespace {

// The bridge's connection and the path under which it serves every accessible object.
const char *const kBridgeConnection = "a11y";
const char *const kObjectsPath = "/org/a11y/atspi/accessible";
// Our own second connection to the accessibility bus, from which the guard asks the bridge.
const char *const kGuardConnection = "quickdesk-a11y-guard";
const char *const kProperties = "org.freedesktop.DBus.Properties";
const char *const kAccessible = "org.a11y.atspi.Accessible";
// Limits one call, not a whole GetAll: that makes two rounds, GetInterfaces and then its Get calls
// side by side, so it can take about 10 s (2 x 5000 ms) before its caller is answered.
constexpr int kCallTimeoutMs = 5000;

// The properties the bridge declares, by interface.
struct TInterfaceProperties {
  const char *Interface;
  // Unused places are null and end the loop in AnswerGetAll. The longest list, Table's, has six
  // names and leaves one null; a seventh name would leave none, so enlarge the array first.
  const char *Names[7]; // up to the first null
};
// GetAll asks for these names only: a property not listed here never appears in its answer. The
// names are unique across the interfaces, which matters because a GetAll without an interface puts
// them all in one map.
const TInterfaceProperties kDeclared[] = {
    {"org.a11y.atspi.Accessible", {"Name", "Description", "Parent", "ChildCount"}},
    {"org.a11y.atspi.Action", {"NActions"}},
    {"org.a11y.atspi.Application", {"ToolkitName", "Version", "Id"}},
    {"org.a11y.atspi.Table",
     {"NRows", "NColumns", "Caption", "Summary", "NSelectedRows", "NSelectedColumns"}},
    {"org.a11y.atspi.Text", {"CharacterCount", "CaretOffset"}},
    {"org.a11y.atspi.Value", {"MinimumValue", "MaximumValue", "MinimumIncrement", "CurrentValue"}},
};

// One GetAll being answered: the Get calls still out, and the values they brought.
struct TGetAll {
  QDBusMessage Call;
  // A placeholder, as QDBusConnection has no default constructor; AnswerGetAll sets the caller's
  // connection before anything is sent.
  QDBusConnection Connection{QString()};
  QVariantMap Values;
  int Pending = 0;
};

// Stands at the bridge's path in its place. It doesn't own the bridge, which may be destroyed
// first. Calls still out belong to the guard as child watchers, so destroying the guard drops
// their callbacks too.
class TAccessibilityGuard : public QDBusVirtualObject {
public:
  TAccessibilityGuard(QDBusVirtualObject *aBridge, QDBusConnection aSelf)
      : FBridge(aBridge), FSelf(std::move(aSelf)) {}

  QString introspect(const QString &aPath) const override {
    return FBridge ? FBridge->introspect(aPath) : QString();
  }

  // Returning true means that the message is dealt with, its reply sent or still to come; false
  // leaves the error reply to QtDBus.
  bool handleMessage(const QDBusMessage &aMessage, const QDBusConnection &aConnection) override {
    if (!FBridge)
      return false;
    if (aMessage.type() != QDBusMessage::MethodCallMessage)
      return FBridge->handleMessage(aMessage, aConnection);
    QString asked = aMessage.interface();
    if (asked == kProperties) {
      const QList<QVariant> args = aMessage.arguments();
      const QString member = aMessage.member();
      if (member == "GetAll") {
        // The type is checked as well as the count: toString would turn a number into a text and
        // ask for an interface of that name.
        if (args.size() != 1 || args[0].metaType() != QMetaType::fromType<QString>())
          return Refuse(aMessage, aConnection, "GetAll takes one interface name");
        AnswerGetAll(aMessage, aConnection, args[0].toString());
        return true;
      }
      if ((member == "Get" && args.size() < 2) || (member == "Set" && args.size() < 3))
        return Refuse(aMessage, aConnection, member + " is short of arguments");
      // For a property call the interface that counts is the one in its first argument. A Get of
      // "org.a11y.atspi.Value", "CurrentValue" on an object without a value is thus judged as a
      // Value call and refused below, though it was addressed to the Properties interface.
      asked = args.isEmpty() ? QString() : args[0].toString();
    }
    // The bridge serves the text, value and table calls of any object as if it had them.
    if (!Implements(aMessage.path(), asked)) {
      aConnection.send(aMessage.createErrorReply(QDBusError::UnknownInterface,
                                                 "The object has no interface " + asked));
      return true;
    }
    return FBridge->handleMessage(aMessage, aConnection);
  }

private:
  // Whether the object at `aPath` has the interface `aInterface`, for the interfaces the bridge
  // only serves on objects that have them; any other (or an unknown object) is the bridge's.
  static bool Implements(const QString &aPath, const QString &aInterface) {
    enum { kText, kEditableText, kValue, kTable, kOther } kind = kOther;
    if (aInterface == "org.a11y.atspi.Text")
      kind = kText;
    else if (aInterface == "org.a11y.atspi.EditableText")
      kind = kEditableText;
    else if (aInterface == "org.a11y.atspi.Value")
      kind = kValue;
    else if (aInterface == "org.a11y.atspi.Table")
      kind = kTable;
    if (kind == kOther)
      return true;
    QAccessibleInterface *object = nullptr;
    const QString prefix = QString(kObjectsPath) + "/";
    if (aPath == prefix + "root") {
      object = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    } else if (aPath.startsWith(prefix)) {
      bool number = false;
      // The rest of the path must be a number as a whole: ".../accessible/12" gives id 12, while
      // ".../accessible/cache" gives no object, and the call goes on to the bridge.
      const uint id = QStringView(aPath).mid(prefix.size()).toUInt(&number);
      if (number)
        object = QAccessible::accessibleInterface(QAccessible::Id(id));
    }
    if (!object)
      return true;
    switch (kind) {
    case kText:
      return object->textInterface() != nullptr;
    case kEditableText:
      return object->editableTextInterface() != nullptr;
    case kValue:
      return object->valueInterface() != nullptr;
    case kTable:
      return object->tableInterface() != nullptr;
    case kOther:
      break;
    }
    return true;
  }

  static bool Refuse(const QDBusMessage &aMessage, const QDBusConnection &aConnection,
                     const QString &aText) {
    aConnection.send(aMessage.createErrorReply(QDBusError::InvalidArgs, aText));
    return true;
  }

  // Asks the bridge, from our own connection, for the object's interfaces and then for each
  // property of the interfaces asked; answers with what came back (a property the bridge
  // refused is left out).
  void AnswerGetAll(const QDBusMessage &aMessage, const QDBusConnection &aConnection,
                    const QString &aInterface) {
    // No reply exists yet when this returns; the callbacks send it through the state, which they
    // share and keep alive until the last one is done.
    aMessage.setDelayedReply(true);
    auto state = std::make_shared<TGetAll>();
    state->Call = aMessage;
    state->Connection = aConnection;
    if (!FSelf.isConnected()) {
      aConnection.send(aMessage.createErrorReply(QDBusError::Failed, "no connection"));
      return;
    }
    // The bridge connection's own bus name: the calls below travel over the bus and come back to
    // this guard's handleMessage. As GetInterfaces and Get, not GetAll, they pass on to the bridge
    // without starting another round. They must stay asynchronous, since this process answers them
    // itself and a blocking wait would hold up its event loop.
    const QString service = aConnection.baseService();
    const QString path = aMessage.path();
    QDBusMessage ask = QDBusMessage::createMethodCall(service, path, kAccessible, "GetInterfaces");
    auto *listed = new QDBusPendingCallWatcher(FSelf.asyncCall(ask, kCallTimeoutMs), this);
    QObject::connect(listed, &QDBusPendingCallWatcher::finished, listed,
                     [this, state, service, path, aInterface](QDBusPendingCallWatcher *aWatcher) {
                       aWatcher->deleteLater();
                       const QDBusPendingReply<QStringList> reply = *aWatcher;
                       if (reply.isError()) {
                         state->Connection.send(state->Call.createErrorReply(reply.error()));
                         return;
                       }
                       const QStringList interfaces = reply.value();
                       // An empty interface name asks for all the object has. With Accessible and
                       // Action that is 4 + 1 = 5 Get calls; asking for Text alone makes 2.
                       for (const TInterfaceProperties &declared : kDeclared) {
                         const QString name = declared.Interface;
                         if (!interfaces.contains(name) ||
                             !(aInterface.isEmpty() || aInterface == name))
                           continue;
                         for (const char *const *property = declared.Names; *property; ++property)
                           AskProperty(state, service, path, name, *property);
                       }
                       // Without any Get call no callback would ever answer, so the empty map goes
                       // out now.
                       if (state->Pending == 0)
                         Finish(state);
                     });
  }

  void AskProperty(const std::shared_ptr<TGetAll> &aState, const QString &aService,
                   const QString &aPath, const QString &aInterface, const QString &aProperty) {
    QDBusMessage get = QDBusMessage::createMethodCall(aService, aPath, kProperties, "Get");
    get << aInterface << aProperty;
    // All calls of a GetAll are counted before the first can finish, because finished comes
    // through the event loop; Pending therefore reaches zero once, at the last reply.
    ++aState->Pending;
    auto *watcher = new QDBusPendingCallWatcher(FSelf.asyncCall(get, kCallTimeoutMs), this);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [aState, aProperty](QDBusPendingCallWatcher *aWatcher) {
          aWatcher->deleteLater();
          const QDBusMessage reply = aWatcher->reply();
          // The value is taken out of its D-Bus variant, as the map wraps each value in one again
          // when it is sent.
          if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            aState->Values.insert(aProperty,
                                  qvariant_cast<QDBusVariant>(reply.arguments()[0]).variant());
          // Errors and timeouts count down too; otherwise one refused property would leave the
          // caller without an answer.
          if (--aState->Pending == 0)
            Finish(aState);
        });
  }

  static void Finish(const std::shared_ptr<TGetAll> &aState) {
    aState->Connection.send(aState->Call.createReply(QVariant::fromValue(aState->Values)));
  }

  QPointer<QDBusVirtualObject> FBridge;
  QDBusConnection FSelf;
};

// The accessibility bus's address: the one the environment names, else the bus launcher's;
// `aThen` is dropped with `aContext`.
void WithBusAddress(QObject *aContext, std::function<void(const QString &)> aThen) {
  // On this way `aThen` runs before the function returns, on the other one later, so a caller must
  // set its own state before calling.
  const QString fromEnvironment = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
  if (!fromEnvironment.isEmpty()) {
    aThen(fromEnvironment);
    return;
  }
  QDBusMessage ask =
      QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  auto *watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(ask, kCallTimeoutMs), aContext);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [aThen](QDBusPendingCallWatcher *aWatcher) {
                     aWatcher->deleteLater();
                     const QDBusPendingReply<QString> reply = *aWatcher;
                     // An empty address tells the caller that the launcher gave none.
                     aThen(reply.isError() ? QString() : reply.value());
                   });
}

// Puts the guard in front of the bridge's objects, once the bridge has registered them (and
// again after the bridge came back on a new bus).
class TGuardWatch : public QObject {
public:
  explicit TGuardWatch(QObject *aParent) : QObject(aParent) {
    connect(&FTimer, &QTimer::timeout, this, &TGuardWatch::Check);
    // Quick while the bridge connects at start, slow afterwards.
    FTimer.start(50);
  }

private:
  void Check() {
    // 200 ticks of 50 ms are the first 10 s; from then on it looks every 2 s.
    if (++FTicks == 200)
      FTimer.setInterval(2000);
    QDBusConnection bridge(kBridgeConnection);
    if (!bridge.isConnected() || FAsking)
      return;
    QObject *served = bridge.objectRegisteredAt(kObjectsPath);
    // Nothing to do while our guard is the one served. After the bridge has registered itself
    // anew, the object differs from FGuard and gets a new guard.
    if (!served || (FGuard && served == FGuard.get()))
      return;
    auto *bridgeObject = qobject_cast<QDBusVirtualObject *>(served);
    if (!bridgeObject)
      return;
    FAsking = true;
    WithBusAddress(this, [this, bridgeObject = QPointer<QDBusVirtualObject>(bridgeObject)](
                             const QString &aAddress) {
      // Cleared before any return below, so that a failed attempt is repeated at a later tick.
      FAsking = false;
      QDBusConnection bridge(kBridgeConnection);
      // The bridge may have gone or moved while the address was awaited, so what was seen before
      // the wait is checked again.
      if (!bridgeObject || aAddress.isEmpty() ||
          bridge.objectRegisteredAt(kObjectsPath) != bridgeObject.data())
        return;
      // connectToBus hands back an existing connection of the same name, which could still be that
      // of the earlier bus.
      QDBusConnection::disconnectFromBus(kGuardConnection);
      QDBusConnection self = QDBusConnection::connectToBus(aAddress, kGuardConnection);
      auto guard = std::make_unique<TAccessibilityGuard>(bridgeObject, self);
      // The path must be free before the guard can take it; SubPath then gives the guard every
      // object below it as well.
      bridge.unregisterObject(kObjectsPath, QDBusConnection::UnregisterTree);
      if (!bridge.registerVirtualObject(kObjectsPath, guard.get(), QDBusConnection::SubPath)) {
        // Put the bridge back as it was: better unguarded than gone.
        bridge.registerVirtualObject(kObjectsPath, bridgeObject, QDBusConnection::SubPath);
        return;
      }
      // Kept only once registered. A guard from before is destroyed here, along with its
      // unanswered calls.
      FGuard = std::move(guard);
    });
  }

  QTimer FTimer;
  int FTicks = 0;
  bool FAsking = false;
  std::unique_ptr<TAccessibilityGuard> FGuard;
};

// The bar is a window of the desktop ("frame"), not a pane inside one: a reader says its title
// when it comes to the front.
QAccessibleInterface *BarAccessible(const QString &, QObject *aObject) {
  auto *bar = qobject_cast<TAppBar *>(aObject);
  // Null leaves the object to Qt's other factories: anything but a bar, and a bar embedded in
  // another widget.
  return bar && bar->isWindow() ? new QAccessibleWidget(bar, QAccessible::Window) : nullptr;
}

} // namespace

void GuardAccessibilityBus() {
  QCoreApplication *app = QCoreApplication::instance();
  // Needs the application object, and does nothing when called again: the watch is found by the
  // name set below.
  if (!app || app->findChild<QObject *>("AccessibilityBusGuard", Qt::FindDirectChildrenOnly))
    return;
  QAccessible::installFactory(BarAccessible);
  auto *watch = new TGuardWatch(app);
  watch->setObjectName("AccessibilityBusGuard");
}

QString WithoutMnemonic(const QString &aText) {
  QString result;
  for (qsizetype i = 0; i < aText.size(); ++i) {
    // Skips the "&" and keeps whatever follows, so "&Size" becomes "Size" and "P&&L" becomes
    // "P&L"; a lone "&" at the end stays.
    if (aText[i] == '&' && i + 1 < aText.size())
      ++i;
    result += aText[i];
  }
  return result;
}

void NameFieldsByLabels(QFormLayout *aForm) {
  for (int row = 0; row < aForm->rowCount(); ++row) {
    QLayoutItem *labelItem = aForm->itemAt(row, QFormLayout::LabelRole);
    QLayoutItem *fieldItem = aForm->itemAt(row, QFormLayout::FieldRole);
    auto *label = labelItem ? qobject_cast<QLabel *>(labelItem->widget()) : nullptr;
    QWidget *field = fieldItem ? fieldItem->widget() : nullptr;
    // Rows without a label widget, or whose field is a layout, are left as they are.
    if (!label || !field)
      continue;
    QWidget *named = field;
    // In a compound field, such as a spin box, the inner line edit is named instead, if it has
    // one.
    if (!qobject_cast<QLineEdit *>(field) && !qobject_cast<QAbstractButton *>(field))
      if (auto *box = field->findChild<QLineEdit *>())
        named = box;
    QString text = WithoutMnemonic(label->text());
    // A check box beside an empty label lends its own text.
    if (text.isEmpty())
      if (auto *button = qobject_cast<QAbstractButton *>(field))
        text = WithoutMnemonic(button->text());
    // Names set elsewhere are kept; only empty ones are filled.
    if (label->accessibleName().isEmpty())
      label->setAccessibleName(text);
    if (named->accessibleName().isEmpty())
      named->setAccessibleName(text);
  }
}
