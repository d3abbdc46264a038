#pragma once
// Memory set aside for one heavy stage, seen by every run of this user.
//
// Runs started in the same instant all see the same free memory before any
// of them has taken it; each alone fits, together they are killed. A run
// therefore reserves what it still needs in a small ledger kept per user
// (under a lock), and a run counts what the others have reserved and not yet
// taken before it starts its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

namespace ornivo::platform {

class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation();

 private:
  friend std::optional<MemoryReservation> reserve_memory(std::uint64_t, std::chrono::milliseconds,
                                                         std::stop_token);
  explicit MemoryReservation(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;  // 0: nothing in the ledger
};

// Reserves `bytes` when they fit in what is available now less what other
// live runs have reserved and not yet taken. While the runs holding
// reservations are what stands in the way, waits for them (up to `patience`);
// nothing when the bytes do not fit. When the available memory is unknown the
// reservation is granted, as a run always was; where no ledger can be kept
// (no private folder), only the memory available now is checked. A stop
// requested on `stop` ends the wait with nothing, as running out of patience does.
inline constexpr std::chrono::milliseconds kReservationPatience = std::chrono::minutes(10);
std::optional<MemoryReservation> reserve_memory(
    std::uint64_t bytes, std::chrono::milliseconds patience = kReservationPatience,
    std::stop_token stop = {});

// What decides a reservation, apart from the files: `available` is what the
// system can hand out now, `outstanding` what live reservations have not yet
// taken, `held` what their runs will give back when they end.
enum class ReservationVerdict { kGranted, kWait, kRefused };
constexpr ReservationVerdict judge_reservation(std::uint64_t bytes, std::uint64_t available,
                                               std::uint64_t outstanding, std::uint64_t held) {
  const std::uint64_t room = available > outstanding ? available - outstanding : 0;
  if (bytes <= room) return ReservationVerdict::kGranted;
  return bytes <= room + held ? ReservationVerdict::kWait : ReservationVerdict::kRefused;
}

}  // namespace ornivo::platform
