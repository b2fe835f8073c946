// The climb the boosting trainers run after a round's random candidate search: random features
// rarely sit on the best position or size, so the leading candidates move one neighbour at a time
// while their weighted score (smaller is better) falls.
#pragma once

#include <algorithm>
#include <cstdint>

namespace nce::trainer {

// order[0 .. k) = indices of the k lowest of score[0 .. count), ties to the lower index; order
// must hold count entries.
inline void LeadingCandidates(const double* score, int32_t count, int32_t k, int32_t* order) {
  for (int32_t c = 0; c < count; ++c) order[c] = c;
  std::partial_sort(order, order + std::min(k, count), order + count,
                    [&](int32_t a, int32_t b) { return score[a] < score[b] || (score[a] == score[b] && a < b); });
}

// Moves *cand while a neighbour scores lower. Each pass walks the move groups 0 .. groups - 1; the
// neighbours of a group are those of the candidate as the pass reaches it, and any of them that
// scores below the present score is taken, with the fit `evaluate(next, &fit)` made for it.
template <class Cand, class Fit, class NeighboursFn, class EvaluateFn>
void Climb(Cand* cand, double* score, Fit* fit, int32_t groups, NeighboursFn&& neighbours, EvaluateFn&& evaluate) {
  for (bool moved = true; moved;) {
    moved = false;
    for (int32_t g = 0; g < groups; ++g)
      for (const Cand& next : neighbours(*cand, g)) {
        Fit f{};
        const double s = evaluate(next, &f);
        if (s < *score - 1e-12) {
          *score = s;
          *fit = f;
          *cand = next;
          moved = true;
        }
      }
  }
}

}  // namespace nce::trainer
