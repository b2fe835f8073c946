// Max-flow solver: two search trees grown from the terminals, augmentation, orphan adoption,
// with distance and timestamp marks, on 32-bit index arrays.
#include <algorithm>
#include <climits>
#include <cstring>

#include "norvale/vmskd.h"

namespace nce::vmskd {

namespace {

// The first three values live in a node's parent field, where zero and above is an arc index, so
// they must stay negative. kNone shares the value of kFree but ends arc lists and marks an
// unqueued node in next, which is a different field.
constexpr int32_t kFree = -1;
constexpr int32_t kTerminal = -2;
constexpr int32_t kOrphan = -3;
constexpr int32_t kNone = -1;
constexpr uint32_t kSink = 1u;
// Stands for a walk that ended at an orphan. Any such distance fails the d < kInfiniteD test, so a
// branch that has lost its terminal is not taken as a parent.
constexpr int64_t kInfiniteD = INT_MAX;

// Capacities and the flow saturate instead of wrapping: the residuals stay within
// [-INT64_MAX, INT64_MAX], so every one of them can be negated.
int64_t satAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : -INT64_MAX;
  // The one in-range result that cannot be negated, INT64_MIN, is raised by one here. augment
  // relies on this when it negates a sink root's residual.
  return std::max(r, -INT64_MAX);
}
int64_t satSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : -INT64_MAX;
  return std::max(r, -INT64_MAX);
}

// The counters keep counting past the arrays but stop at UINT32_MAX instead of wrapping back
// onto records already written.
uint32_t satCount(uint32_t c, uint32_t by) { return c > UINT32_MAX - by ? UINT32_MAX : c + by; }

// Cells come in blocks of the node count (at least 2); the first cell of each block is its
// header, linked to the block made before it.
bool allocCellBlock(MHandle h, Fgraph* g) {
  // A block of 4 cells gives 3 usable ones, since cell 0 is the header. The minimum of 2
  // guarantees one usable cell even for a graph without nodes.
  const int32_t blockCells = static_cast<int32_t>(std::max<uint32_t>(g->nodeMax, 2));
  auto* b = static_cast<FgraphCell*>(MMemAlloc(h, static_cast<uint64_t>(blockCells) * sizeof(FgraphCell)));
  if (!b) return false;
  b[0].node = reinterpret_cast<intptr_t>(b);
  b[0].next = g->cellBlocks;
  g->cellBlocks = b;
  for (int32_t k = 1; k < blockCells; ++k) {
    b[k].node = 0;
    // The last cell links to whatever free list existed before, so adding a block loses no free
    // cells.
    b[k].next = k + 1 < blockCells ? &b[k + 1] : g->freeCells;
  }
  g->freeCells = &b[1];
  return true;
}

// A cell from the free cells, a new block being chained in first when none is left; null when
// that block cannot be allocated.
FgraphCell* _MaxFlowCellAlloc(MHandle h, Fgraph* g) {
  if (!g->freeCells && !allocCellBlock(h, g)) return nullptr;
  FgraphCell* c = g->freeCells;
  g->freeCells = c->next;
  return c;
}

// Appends the node to queue 1 unless it is queued already (the last node links to itself).
void _MaxFlowSetActive(Fgraph* g, int32_t i) {
  // A queued node has a next other than kNone, and this includes the last one because it links to
  // itself. That makes the duplicate test a single comparison and covers both queues.
  FgraphNode& n = g->nodes[i];
  if (n.next != kNone) return;
  if (g->queueLast1 != kNone) g->nodes[g->queueLast1].next = i;
  else g->queueFirst1 = i;
  g->queueLast1 = i;
  n.next = i;
}

// Marks the node orphan and pushes its cell at the front of the orphan list; false when no
// cell could be had.
bool _MaxFlowSetOrphanFront(MHandle h, Fgraph* g, int32_t i) {
  // The parent is overwritten before the cell is requested. On failure the node is therefore an
  // orphan that no list holds, and the caller has to abandon the solve, as run does.
  g->nodes[i].parent = kOrphan;
  FgraphCell* c = _MaxFlowCellAlloc(h, g);
  if (!c) return false;
  c->node = i;
  c->next = g->orphanFirst;
  g->orphanFirst = c;
  return true;
}

// Works on the graph in place: run grows both trees until they touch, augment pushes flow along
// the joined path and cuts saturated links, and adopt finds new parents for the nodes cut off. A
// tree node's parent arc points from the node towards its root. outOfMemory is sticky because the
// steps that can fail return nothing; run checks it once per round.
struct Solver {
  MHandle h;
  Fgraph* g;
  bool outOfMemory = false;

  FgraphNode& node(int32_t i) { return g->nodes[i]; }
  FgraphArc& arc(int32_t a) { return g->arcs[a]; }
  bool inSink(int32_t i) { return (node(i).flags & kSink) != 0; }

  void cellFree(FgraphCell* c) {
    c->next = g->freeCells;
    g->freeCells = c;
  }

  // Takes nodes from queue 0 and, once that is empty, moves the whole of queue 1 into its place.
  // Newly activated nodes go to queue 1, so they wait until the current batch is done.
  int32_t nextActive() {
    for (;;) {
      int32_t i = g->queueFirst0;
      if (i == kNone) {
        g->queueFirst0 = i = g->queueFirst1;
        g->queueLast0 = g->queueLast1;
        g->queueFirst1 = g->queueLast1 = kNone;
        if (i == kNone) return kNone;
      }
      if (node(i).next == i) g->queueFirst0 = g->queueLast0 = kNone;
      else g->queueFirst0 = node(i).next;
      // Clearing next before the node is returned lets it be queued again later.
      node(i).next = kNone;
      // A node may have been freed by adoption while it waited in the queue; it is skipped here.
      if (node(i).parent != kFree) return i;
    }
  }

  // Used for children cut loose during adoption. They go to the rear so that orphans nearer the
  // root are handled first.
  void setOrphanRear(int32_t i) {
    node(i).parent = kOrphan;
    FgraphCell* c = _MaxFlowCellAlloc(h, g);
    if (!c) {
      outOfMemory = true;
      return;
    }
    c->node = i;
    c->next = nullptr;
    if (g->orphanLast) g->orphanLast->next = c;
    else g->orphanFirst = c;
    g->orphanLast = c;
  }

  // middle must lead from a source-tree node to a sink-tree node. On the source side flow runs
  // from parent to child, against the parent arc, so the sister's residual counts; on the sink
  // side the parent arc itself counts. Example: a middle residual of 5, a source root at 3 and a
  // sink root at -4 give a bottleneck of 3, leaving the source root at 0 and orphaned, the sink
  // root at -1, and the flow 3 higher.
  void augment(int32_t middle) {
    int64_t bottleneck = arc(middle).residual;
    int32_t i;
    for (i = arc(arc(middle).sister).head;;) {
      const int32_t a = node(i).parent;
      if (a == kTerminal) break;
      bottleneck = std::min(bottleneck, arc(arc(a).sister).residual);
      i = arc(a).head;
    }
    bottleneck = std::min(bottleneck, node(i).residual);
    for (i = arc(middle).head;;) {
      const int32_t a = node(i).parent;
      if (a == kTerminal) break;
      bottleneck = std::min(bottleneck, arc(a).residual);
      i = arc(a).head;
    }
    // A sink root stores its remaining capacity as a negative number, hence the sign change.
    bottleneck = std::min(bottleneck, -node(i).residual);

    arc(arc(middle).sister).residual = satAdd(arc(arc(middle).sister).residual, bottleneck);
    arc(middle).residual -= bottleneck;
    for (i = arc(arc(middle).sister).head;;) {
      const int32_t a = node(i).parent;
      if (a == kTerminal) break;
      arc(a).residual = satAdd(arc(a).residual, bottleneck);
      arc(arc(a).sister).residual -= bottleneck;
      const int32_t next = arc(a).head;
      // A saturated link no longer connects the node to its parent, so the node becomes an orphan
      // while its own subtree stays attached for now.
      if (arc(arc(a).sister).residual == 0) outOfMemory |= !_MaxFlowSetOrphanFront(h, g, i);
      i = next;
    }
    // A root whose terminal capacity is used up has lost its terminal link and is orphaned like
    // the others.
    node(i).residual -= bottleneck;
    if (node(i).residual == 0) outOfMemory |= !_MaxFlowSetOrphanFront(h, g, i);
    for (i = arc(middle).head;;) {
      const int32_t a = node(i).parent;
      if (a == kTerminal) break;
      arc(arc(a).sister).residual = satAdd(arc(arc(a).sister).residual, bottleneck);
      arc(a).residual -= bottleneck;
      const int32_t next = arc(a).head;
      if (arc(a).residual == 0) outOfMemory |= !_MaxFlowSetOrphanFront(h, g, i);
      i = next;
    }
    node(i).residual += bottleneck;
    if (node(i).residual == 0) outOfMemory |= !_MaxFlowSetOrphanFront(h, g, i);
    g->flow = satAdd(g->flow, bottleneck);
  }

  // Adoption of one orphan of either tree.
  void processOrphan(int32_t i) {
    // Looks for a new parent in the same tree: a neighbour with spare capacity in the flow
    // direction whose parent chain reaches the terminal, the shortest chain winning. If there is
    // none, the node is freed and its children become orphans. The side is read up front because
    // the flag is cleared before the second loop, which still needs it.
    const bool sinkTree = inSink(i);
    const uint32_t time = static_cast<uint32_t>(g->time);
    int64_t dMin = kInfiniteD;
    int32_t a0Min = kFree;
    for (int32_t a0 = node(i).first; a0 != kNone; a0 = arc(a0).next) {
      const int64_t cap = sinkTree ? arc(a0).residual : arc(arc(a0).sister).residual;
      if (cap == 0) continue;
      int32_t j = static_cast<int32_t>(arc(a0).head);
      if (inSink(j) != sinkTree || node(j).parent == kFree) continue;
      int64_t d = 0;
      for (;;) {
        // A node stamped in this round has a verified distance, so the walk stops and adds it.
        // Example: j hangs from p and p from the terminal; d reaches 2, p is stamped with distance
        // 1, j then gets 2, and the orphan would get 3.
        if (node(j).ts == time) {
          d += node(j).dist;
          break;
        }
        const int32_t a = node(j).parent;
        ++d;
        if (a == kTerminal) {
          node(j).ts = time;
          node(j).dist = 1;
          break;
        }
        if (a == kOrphan) {
          d = kInfiniteD;
          break;
        }
        j = static_cast<int32_t>(arc(a).head);
      }
      if (d < kInfiniteD) {
        if (d < dMin) {
          a0Min = a0;
          dMin = d;
        }
        // Second walk over the same chain, stamping each node with its distance so that later
        // searches in this round stop early.
        for (j = static_cast<int32_t>(arc(a0).head); node(j).ts != time; j = static_cast<int32_t>(arc(node(j).parent).head)) {
          node(j).ts = time;
          node(j).dist = static_cast<uint32_t>(d--);
        }
      }
    }
    node(i).parent = a0Min;
    if (a0Min != kFree) {
      node(i).ts = time;
      node(i).dist = static_cast<uint32_t>(dMin + 1);
      return;
    }
    // A freed node belongs to no tree: clear its flag so it can never be read as sink side.
    node(i).flags &= ~kSink;
    for (int32_t a0 = node(i).first; a0 != kNone; a0 = arc(a0).next) {
      const int32_t j = static_cast<int32_t>(arc(a0).head);
      const int32_t a = node(j).parent;
      if (inSink(j) != sinkTree || a == kFree) continue;
      const int64_t cap = sinkTree ? arc(a0).residual : arc(arc(a0).sister).residual;
      // A neighbour that still has capacity towards the freed node could claim it again, so it
      // must be active for growth to look at that arc.
      if (cap != 0) _MaxFlowSetActive(g, j);
      // The sentinels are excluded first because they are negative and would index outside the arc
      // array.
      if (a != kTerminal && a != kOrphan && static_cast<int32_t>(arc(a).head) == i) setOrphanRear(j);
    }
  }

  // Detaches the front orphan and works through it together with all the orphans its processing
  // appends, before returning to the rest of the list.
  void adopt() {
    while (FgraphCell* np = g->orphanFirst) {
      FgraphCell* rest = np->next;
      np->next = nullptr;
      while ((np = g->orphanFirst) != nullptr) {
        g->orphanFirst = np->next;
        const int32_t i = static_cast<int32_t>(np->node);
        // The node index has been read already, so the cell can go back now and be reused by
        // setOrphanRear within processOrphan.
        cellFree(np);
        // Without this reset the next append would link to a freed cell instead of starting a new
        // list.
        if (!g->orphanFirst) g->orphanLast = nullptr;
        processOrphan(i);
      }
      g->orphanFirst = rest;
    }
  }

  int32_t run() {
    g->queueFirst0 = g->queueLast0 = g->queueFirst1 = g->queueLast1 = kNone;
    g->orphanFirst = g->orphanLast = nullptr;
    g->time = 0;
    // Each run adds a block to the graph; the blocks stay there until qfvideomskd_Free_Fgraph.
    if (!allocCellBlock(h, g)) return VMSKD_ERR_MEMORY;
    // Failed additions still count; only the records that exist are initialised.
    const uint32_t n = std::min(g->nodeCount, g->nodeMax);
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t i = static_cast<int32_t>(k);
      FgraphNode& nd = node(i);
      nd.ts = 0;
      nd.next = kNone;
      nd.flags &= ~7u;
      // The sign of the terminal residual picks the tree: positive is a source root, negative a
      // sink root, and zero leaves the node free until a tree reaches it.
      if (nd.residual > 0) {
        nd.parent = kTerminal;
        nd.dist = 1;
        _MaxFlowSetActive(g, i);
      } else if (nd.residual < 0) {
        nd.parent = kTerminal;
        nd.dist = 1;
        nd.flags |= kSink;
        _MaxFlowSetActive(g, i);
      } else {
        nd.parent = kFree;
      }
    }
    int32_t current = kNone;
    for (;;) {
      // The node that gave the last path is tried again before the queue, since it may touch the
      // other tree through further arcs. It is dropped if adoption freed it.
      int32_t i = current;
      if (i != kNone) {
        node(i).next = kNone;
        if (node(i).parent == kFree) i = kNone;
      }
      if (i == kNone && (i = nextActive()) == kNone) break;
      int32_t path = kNone;
      if (!inSink(i)) {
        for (int32_t a = node(i).first; a != kNone; a = arc(a).next) {
          if (arc(a).residual == 0) continue;
          const int32_t j = static_cast<int32_t>(arc(a).head);
          FgraphNode& nj = node(j);
          if (nj.parent == kFree) {
            nj.flags &= ~kSink;
            nj.parent = arc(a).sister;
            nj.ts = node(i).ts;
            nj.dist = node(i).dist + 1;
            _MaxFlowSetActive(g, j);
          } else if (nj.flags & kSink) {
            path = a;
            break;
          } else if (nj.ts <= node(i).ts && nj.dist > node(i).dist) {
            nj.parent = arc(a).sister;
            nj.ts = node(i).ts;
            nj.dist = node(i).dist + 1;
          }
        }
      } else {
        for (int32_t a = node(i).first; a != kNone; a = arc(a).next) {
          // In the sink tree flow runs from the neighbour to i, so the capacity tested is the
          // sister's.
          if (arc(arc(a).sister).residual == 0) continue;
          const int32_t j = static_cast<int32_t>(arc(a).head);
          FgraphNode& nj = node(j);
          if (nj.parent == kFree) {
            nj.flags |= kSink;
            nj.parent = arc(a).sister;
            nj.ts = node(i).ts;
            nj.dist = node(i).dist + 1;
            _MaxFlowSetActive(g, j);
          } else if (!(nj.flags & kSink)) {
            // The sister is taken so that the path arc leads from source side to sink side, as
            // augment expects.
            path = arc(a).sister;
            break;
          } else if (nj.ts <= node(i).ts && nj.dist > node(i).dist) {
            nj.parent = arc(a).sister;
            nj.ts = node(i).ts;
            nj.dist = node(i).dist + 1;
          }
        }
      }
      // Must advance before adopt; otherwise distances stamped in an earlier round would pass as
      // verified.
      ++g->time;
      if (path == kNone) {
        current = kNone;
        continue;
      }
      node(i).next = i;  // kept as the current node: marked queued so it is not appended
      current = i;
      augment(path);
      adopt();
      if (outOfMemory) return VMSKD_ERR_MEMORY;
    }
    return VMSKD_OK;
  }
};

bool validNode(const Fgraph* g, int32_t i) {
  return i >= 0 && static_cast<uint32_t>(i) < std::min(g->nodeCount, g->nodeMax);
}

}  // namespace

}  // namespace nce::vmskd

using namespace nce::vmskd;

extern "C" {

// The structure is zeroed without releasing what it held, so a graph in use must be freed first.
// Both size limits equal INT32_MAX, which keeps indices within int32_t. Each edge takes two arcs,
// so room for 100 edges needs arcs = 200.
int32_t qfvideomskd_Alloc_Fgraph(MHandle h, Fgraph* g, int64_t nodes, int64_t arcs) {
  if (!g) return VMSKD_ERR_NULL;
  std::memset(g, 0, sizeof(*g));
  g->queueFirst0 = g->queueLast0 = g->queueFirst1 = g->queueLast1 = kNone;
  if (nodes < 0 || arcs < 0 || nodes > UINT32_MAX / 2 || arcs > INT32_MAX) return VMSKD_ERR_VALUE;
  if (nodes > 0) {
    g->nodes = static_cast<FgraphNode*>(MMemAlloc(h, static_cast<uint64_t>(nodes) * sizeof(FgraphNode)));
    if (!g->nodes) return VMSKD_ERR_MEMORY;
    std::memset(g->nodes, 0, static_cast<size_t>(nodes) * sizeof(FgraphNode));
  }
  if (arcs > 0) {
    g->arcs = static_cast<FgraphArc*>(MMemAlloc(h, static_cast<uint64_t>(arcs) * sizeof(FgraphArc)));
    if (!g->arcs) {
      MMemFree(h, g->nodes);
      g->nodes = nullptr;
      return VMSKD_ERR_MEMORY;
    }
    std::memset(g->arcs, 0, static_cast<size_t>(arcs) * sizeof(FgraphArc));
  }
  g->nodeMax = static_cast<uint32_t>(nodes);
  g->arcMax = static_cast<uint32_t>(arcs);
  return VMSKD_OK;
}

int32_t qfvideomskd_Free_Fgraph(MHandle h, Fgraph* g) {
  if (!g) return VMSKD_OK;
  MMemFree(h, g->nodes);
  MMemFree(h, g->arcs);
  for (FgraphCell* b = g->cellBlocks; b;) {
    // The link sits inside the block, so it is read before the block is freed.
    FgraphCell* prev = b[0].next;
    MMemFree(h, b);
    b = prev;
  }
  std::memset(g, 0, sizeof(*g));
  return VMSKD_OK;
}

// Returns the new node's index, or -1 when the array is full; the count rises either way, which is
// why validNode bounds it by nodeMax.
int32_t qfvideomskd_Add_Node(Fgraph* g) {
  if (!g) return -1;
  const uint32_t i = g->nodeCount;
  g->nodeCount = satCount(i, 1);
  if (i >= g->nodeMax) return -1;
  g->nodes[i].first = kNone;
  g->nodes[i].parent = kFree;
  g->nodes[i].next = kNone;
  return static_cast<int32_t>(i);
}

// Stores the edge as two neighbouring arcs that name each other as sister, each put at the front
// of its tail node's list. An edge that does not fit, or names an invalid node, is left out while
// the result is still VMSKD_OK. With arcMax 5, pairs start at 0 and 2, and a third at 4 is
// dropped.
int32_t qfvideomskd_Add_Edge(Fgraph* g, int32_t i, int32_t j, int64_t capIJ, int64_t capJI) {
  if (!g) return VMSKD_ERR_NULL;
  const uint32_t a = g->arcCount;
  g->arcCount = satCount(a, 2);
  if (!(uint64_t{a} + 1 < g->arcMax) || !validNode(g, i) || !validNode(g, j)) return VMSKD_OK;
  FgraphArc& f = g->arcs[a];
  FgraphArc& r = g->arcs[a + 1];
  f.head = static_cast<uint32_t>(j);
  f.sister = static_cast<int32_t>(a + 1);
  f.residual = capIJ;
  f.next = g->nodes[i].first;
  g->nodes[i].first = static_cast<int32_t>(a);
  r.head = static_cast<uint32_t>(i);
  r.sister = static_cast<int32_t>(a);
  r.residual = capJI;
  r.next = g->nodes[j].first;
  g->nodes[j].first = static_cast<int32_t>(a + 1);
  return VMSKD_OK;
}

// Keeps just the difference of the two terminal capacities and books the common part as flow at
// once. Example: s 7 and t 3 on a new node give flow 3 and residual 4; a further call with 0 and 6
// adds 4 to the flow and leaves -2. Repeated calls therefore accumulate.
int32_t qfvideomskd_Set_t_Weight(Fgraph* g, int32_t i, int64_t s, int64_t t) {
  if (!g) return VMSKD_ERR_NULL;
  if (!validNode(g, i)) return VMSKD_ERR_VALUE;
  FgraphNode& n = g->nodes[i];
  if (n.residual > 0) s = satAdd(s, n.residual);
  else t = satSub(t, n.residual);
  g->flow = satAdd(g->flow, std::min(s, t));
  n.residual = satSub(s, t);
  return VMSKD_OK;
}

// The result is a status; the flow value is in g->flow, on top of what qfvideomskd_Set_t_Weight
// booked. The size check uses the allocated node capacity, not the number of nodes added.
int32_t qfvideomskd_MaxFlow(MHandle h, Fgraph* g) {
  if (!g) return VMSKD_ERR_NULL;
  if (g->nodeMax > VMSKD_MAX_GRAPH_NODES) return VMSKD_ERR_GRAPH_SIZE;
  Solver s{h, g};
  return s.run();
}

// Meaningful after qfvideomskd_MaxFlow. A node left in neither tree counts as not in the sink, and
// so does an invalid index.
int32_t qfvideomskd_NodeInSink(const Fgraph* g, int32_t i) {
  if (!g || !validNode(g, i)) return 0;
  const FgraphNode& n = g->nodes[i];
  return n.parent != kFree && (n.flags & kSink) ? 1 : 0;
}

}  // extern "C"
