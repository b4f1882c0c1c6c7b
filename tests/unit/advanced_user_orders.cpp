// The Advanced Trade "user" channel's orders as order events: each fill is counted once by the
// order's cumulative quantity, whatever else passes on the channel between two updates of one
// of the bar's own orders.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <vector>

#include "mrvJWT.h"
#include "uCoinbaseAdvancedQuickDesk.h"

namespace {

// A fresh P-256 key as SEC1 PEM, made in memory.
std::string NewKeyPEM() {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<BIO, int (*)(BIO *)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio ||
      !PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr))
    return {};
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// A client that follows the bar's product; its feed never connects.
void Follow(TmrvCoinbaseAdvanced &aClient, const std::string &aSymbol) {
  aClient.Feed().SetSigner(
      std::make_shared<TmrvJWTSigner>("organizations/org-1/apiKeys/key-1", NewKeyPEM()));
  aClient.FollowOrders(aSymbol);
}

TmrvWSCoinbaseAdvancedUserOrder UserOrder(const std::string &aId, const std::string &aStatus,
                                          const std::string &aFilled,
                                          const std::string &aProduct = "BTC-USD",
                                          const std::string &aClientId = {}) {
  TmrvWSCoinbaseAdvancedUserOrder o;
  o.OrderId = aId;
  o.ClientOrderId = aClientId;
  o.Status = aStatus;
  o.ProductId = aProduct;
  o.OrderSide = "BUY";
  o.CumulativeQuantity = aFilled;
  o.LeavesQuantity = "1";
  o.AvgPrice = "45000";
  o.LimitPrice = "45000";
  return o;
}

struct TRecorder {
  std::vector<TmrvOrderEvent> Events;
  // The events of one order, as "kind size" texts.
  std::vector<std::string> Of(const std::string &aId) const {
    static const char *kKinds[] = {"activated", "received", "open", "match", "done"};
    std::vector<std::string> out;
    for (const TmrvOrderEvent &e : Events)
      if (e.OrderId == aId)
        out.push_back(std::string(kKinds[int(e.Kind)]) +
                      (e.Kind == TmrvOrderEventKind::Match ? " " + e.Size : ""));
    return out;
  }
};

// What passes between two updates of the bar's order.
struct TTraffic {
  const char *Name;
  const char *Product; ///< of the other orders
  const char *Status;
  int Updates;  ///< orders of others in updates, one each
  int Snapshot; ///< orders of others in one snapshot
};

} // namespace

TEST(AdvancedUserOrders, AFillIsCountedOnceWhateverPassesBetweenTwoUpdates) {
  const TTraffic cases[] = {
      {"1000 others' orders, then a 5000-order snapshot", "ETH-USD", "OPEN", 1000, 5000},
      {"3000 others' orders of the same product, filled", "BTC-USD", "FILLED", 3000, 0},
      {"a snapshot of 5000 open orders of the same product", "BTC-USD", "OPEN", 0, 5000},
      {"5000 others' cancelled orders of another product", "SOL-USD", "CANCELLED", 5000, 0},
  };
  for (const TTraffic &c : cases) {
    SCOPED_TRACE(c.Name);
    TmrvCoinbaseAdvanced client;
    Follow(client, "BTC-USD");
    TRecorder recorder;
    client.SetOnOrderEvent([&](const TmrvOrderEvent &e) { recorder.Events.push_back(e); });
    // "0..." sorts before every other id: the first an eviction by id would take.
    const std::string mine = "0-mine";
    client.DoUserOrders("update", {UserOrder(mine, "OPEN", "0")});
    client.DoUserOrders("update", {UserOrder(mine, "OPEN", "0.5")});
    for (int i = 0; i < c.Updates; ++i)
      client.DoUserOrders("update",
                          {UserOrder("u-" + std::to_string(i), c.Status, "0.1", c.Product)});
    if (c.Snapshot > 0) {
      std::vector<TmrvWSCoinbaseAdvancedUserOrder> snapshot;
      for (int i = 0; i < c.Snapshot; ++i)
        snapshot.push_back(UserOrder("s-" + std::to_string(i), c.Status, "0", c.Product));
      client.DoUserOrders("snapshot", snapshot);
    }
    client.DoUserOrders("update", {UserOrder(mine, "OPEN", "0.75")});
    client.DoUserOrders("update", {UserOrder(mine, "FILLED", "1")});
    EXPECT_EQ(recorder.Of(mine), (std::vector<std::string>{"received", "open", "match 0.5",
                                                           "match 0.25", "match 0.25", "done"}));
    client.SetOnOrderEvent(nullptr);
  }
}

TEST(AdvancedUserOrders, AnOrderTheBarPlacedIsKeptWhicheverProductItIsOf) {
  TmrvCoinbaseAdvanced client;
  Follow(client, "BTC-USD");
  // Placing records the client id first; without a usable key nothing leaves.
  TmrvOrderRequest request;
  request.Kind = TmrvOrderKind::Limit;
  request.Symbol = "ETH-USD";
  request.Size = 1;
  request.LimitPrice = 3000;
  request.ClientId = "client-1";
  ASSERT_EQ(client.PlaceOrder(request).State, TmrvOrderState::NotPlaced);
  TRecorder recorder;
  client.SetOnOrderEvent([&](const TmrvOrderEvent &e) { recorder.Events.push_back(e); });
  const std::string mine = "0-mine";
  client.DoUserOrders("update", {UserOrder(mine, "OPEN", "0.5", "ETH-USD", "client-1")});
  std::vector<TmrvWSCoinbaseAdvancedUserOrder> snapshot;
  for (int i = 0; i < 5000; ++i)
    snapshot.push_back(UserOrder("s-" + std::to_string(i), "OPEN", "0", "ETH-USD"));
  client.DoUserOrders("snapshot", snapshot);
  client.DoUserOrders("update", {UserOrder(mine, "OPEN", "0.5", "ETH-USD", "client-1")});
  client.DoUserOrders("update", {UserOrder(mine, "FILLED", "1", "ETH-USD", "client-1")});
  EXPECT_EQ(recorder.Of(mine),
            (std::vector<std::string>{"received", "open", "match 0.5", "match 0.5", "done"}));
  // An older report that comes late lowers nothing: the next one counts from the highest.
  const std::string other = "0-other";
  client.DoUserOrders("update", {UserOrder(other, "OPEN", "0.6")});
  client.DoUserOrders("update", {UserOrder(other, "OPEN", "0.4")});
  client.DoUserOrders("update", {UserOrder(other, "OPEN", "0.7")});
  EXPECT_EQ(recorder.Of(other),
            (std::vector<std::string>{"received", "open", "match 0.6", "match 0.1"}));
  client.SetOnOrderEvent(nullptr);
}
