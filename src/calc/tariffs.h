#pragma once
// Time tariffs: a dish charged by time (a billiard table, a room) is cut
// into parts, one per tariff detail and time window that applies, each
// priced by its detail; the tariff's limits of time and money are applied
// and its total is rounded up to the tariff's money step. All time
// arithmetic is in 64-bit milliseconds.
#include <cstdint>
#include <map>
#include <vector>

namespace qv {

class TCashState;
class TOrderSessions;
class TQV7MenuItem;
class TRatedDish;
class TTariffDetail;

class TTariffSplitter {
 public:
  // state: the cash state that decides which details may be used here (nil:
  // every detail may).
  explicit TTariffSplitter(TOrderSessions* sessions, TCashState* state = nullptr)
      : FSessions(sessions), FState(state) {}
  // Splits and prices every running tariff dish of the order; old parts of
  // a dish that is split again are reused or removed.
  void CalcTariffs();
  // The parts of the dish between start and end by the tariff's details
  // (through linked tariffs too), appended to Parts.
  void SplitTariff(TRatedDish* dish, TQV7MenuItem* tariff, int64_t start, int64_t end);
  // The paused time of the dish's chain within [from, to], less what the
  // first dish of the chain still owes to the tariff's minimum time.
  int64_t GetPauseTime(TQV7MenuItem* tariff, TRatedDish* dish, int64_t from, int64_t to);

  std::vector<TRatedDish*> Parts;

 private:
  void SplitDish(TRatedDish* dish, int64_t now);
  TRatedDish* PreviousDish(TRatedDish* dish);
  TRatedDish* MakePart(TRatedDish* dish);
  bool DetailApplies(TTariffDetail* detail, TRatedDish* dish);
  void DropPart(TRatedDish* part);

  TOrderSessions* FSessions;
  TCashState* FState;
  std::vector<TRatedDish*> FOldParts;
  std::map<TTariffDetail*, int64_t> FRemaining;
  bool FStop = false;
  int32_t FNextTariffSifr = 0;
};

}  // namespace qv
