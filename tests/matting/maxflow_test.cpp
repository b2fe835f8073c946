// Max-flow solver against a plain Dinic reference: flow values, the exact sink side, and the
// residual invariants, on random sparse graphs, cut-like grids and degenerate graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "norvale/vmskd.h"

namespace {

// Builds small graphs, solves them with the library's max-flow solver and with a simple reference,
// and requires the same flow and the same side of the cut for each node. A Graph is the shared
// description that both solvers turn into their own form. On the library side the order is
// allocate, add nodes, set terminal weights, add edges, solve, read, free. Where several minimum
// cuts exist, both sides must leave undecided nodes with the source, or the comparison would fail
// on ties.
struct RefEdge {
  int to;
  int64_t cap;
};

// Dinic on int64 with explicit source and sink nodes n and n + 1.
struct Dinic {
  int n;
  std::vector<RefEdge> e;
  std::vector<std::vector<int>> adj;
  std::vector<int> level, it;
  explicit Dinic(int nodes) : n(nodes), adj(nodes) {}
  // The two directions are stored next to each other, starting at an even index, so id ^ 1 finds
  // the partner. An undirected link passes the same capacity twice; a terminal edge passes 0 for
  // the way back.
  void add(int a, int b, int64_t c, int64_t rc) {
    adj[a].push_back(static_cast<int>(e.size()));
    e.push_back({b, c});
    adj[b].push_back(static_cast<int>(e.size()));
    e.push_back({a, rc});
  }
  bool bfs(int s, int t) {
    // Levels are rebuilt for each phase, with -1 meaning not yet reached.
    level.assign(n, -1);
    std::queue<int> q;
    q.push(s);
    level[s] = 0;
    while (!q.empty()) {
      const int v = q.front();
      q.pop();
      for (int id : adj[v])
        if (e[id].cap > 0 && level[e[id].to] < 0) {
          level[e[id].to] = level[v] + 1;
          q.push(e[id].to);
        }
    }
    return level[t] >= 0;
  }
  int64_t dfs(int v, int t, int64_t f) {
    if (v == t) return f;
    // i is a reference into it, so an edge that failed is not tried again in this phase, while one
    // that carried flow stays current for the next call.
    for (int& i = it[v]; i < static_cast<int>(adj[v].size()); ++i) {
      const int id = adj[v][i];
      const int to = e[id].to;
      // Going only one level deeper keeps paths shortest and rules out cycles.
      if (e[id].cap <= 0 || level[to] != level[v] + 1) continue;
      const int64_t d = dfs(to, t, std::min(f, e[id].cap));
      if (d > 0) {
        e[id].cap -= d;
        // The partner gains what this edge lost, so a later path can take the flow back.
        e[id ^ 1].cap += d;
        return d;
      }
    }
    return 0;
  }
  int64_t run(int s, int t) {
    int64_t flow = 0;
    while (bfs(s, t)) {
      // The positions belong to the old levels and must restart when bfs has set new ones.
      it.assign(n, 0);
      while (int64_t f = dfs(s, t, INT64_MAX)) flow += f;
    }
    return flow;
  }
  // Nodes that can still reach t in the residual graph: the sink side of the cut that puts
  // every undecided node on the source side.
  std::vector<bool> reachesSink(int t) {
    std::vector<bool> seen(n, false);
    std::queue<int> q;
    q.push(t);
    seen[t] = true;
    while (!q.empty()) {
      const int v = q.front();
      q.pop();
      for (int id : adj[v]) {
        const int u = e[id].to;
        // The walk goes backwards from t, so the capacity that matters is from u to v, held by the
        // partner of the edge listed at v.
        if (!seen[u] && e[id ^ 1].cap > 0) {
          seen[u] = true;
          q.push(u);
        }
      }
    }
    return seen;
  }
};

struct Graph {
  int n;
  // Terminal weights per node: src ties it to the source, snk to the sink.
  std::vector<int64_t> src, snk;
  struct E {
    int a, b;
    int64_t c;
  };
  std::vector<E> edges;
};

struct Result {
  int64_t flow;
  std::vector<bool> sink;
};

Result solveOurs(const Graph& G) {
  Fgraph g;
  // An edge takes two arcs, one per direction; the extra 2 keep the size above zero for a graph
  // without edges.
  EXPECT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, G.n, 2 * static_cast<int64_t>(G.edges.size()) + 2), 0);
  for (int i = 0; i < G.n; ++i) EXPECT_EQ(qfvideomskd_Add_Node(&g), i);
  for (int i = 0; i < G.n; ++i) EXPECT_EQ(qfvideomskd_Set_t_Weight(&g, i, G.src[i], G.snk[i]), 0);
  for (const auto& e : G.edges) qfvideomskd_Add_Edge(&g, e.a, e.b, e.c, e.c);
  // The solver changes residuals in place, so the starting values must be saved before it runs.
  std::vector<int64_t> before(g.arcCount);
  for (uint32_t a = 0; a < g.arcCount; ++a) before[a] = g.arcs[a].residual;
  EXPECT_EQ(qfvideomskd_MaxFlow(nullptr, &g), 0);
  Result r{g.flow, std::vector<bool>(G.n)};
  for (int i = 0; i < G.n; ++i) r.sink[i] = qfvideomskd_NodeInSink(&g, i) != 0;
  // Residual pairs keep their sum, and every node conserves flow against its terminal residual.
  std::vector<int64_t> out(G.n, 0);
  for (uint32_t a = 0; a < g.arcCount; a += 2) {
    EXPECT_EQ(g.arcs[a].residual + g.arcs[a + 1].residual, before[a] + before[a + 1]);
    const int64_t f = before[a] - g.arcs[a].residual;  // flow from the tail of arc a to its head
    // Arc a + 1 runs the other way, so its head is the tail of arc a.
    out[g.arcs[a + 1].head] += f;
    out[g.arcs[a].head] -= f;
  }
  // What a node sends over its arcs is exactly what its terminal residual gave up.
  for (int i = 0; i < G.n; ++i) EXPECT_EQ(out[i], (G.src[i] - G.snk[i]) - g.nodes[i].residual) << i;
  qfvideomskd_Free_Fgraph(nullptr, &g);
  return r;
}

Result solveReference(const Graph& G) {
  Dinic d(G.n + 2);
  const int s = G.n, t = G.n + 1;
  for (int i = 0; i < G.n; ++i) {
    if (G.src[i]) d.add(s, i, G.src[i], 0);
    if (G.snk[i]) d.add(i, t, G.snk[i], 0);
  }
  for (const auto& e : G.edges) d.add(e.a, e.b, e.c, e.c);
  Result r{d.run(s, t), {}};
  const auto reach = d.reachesSink(t);
  // The source and sink were added as the last two nodes; cutting them off leaves the entries that
  // match the graph.
  r.sink.assign(reach.begin(), reach.begin() + G.n);
  return r;
}

void expectSame(const Graph& G) {
  // Both take the graph as const, so neither run can affect the other.
  const Result ours = solveOurs(G), ref = solveReference(G);
  ASSERT_EQ(ours.flow, ref.flow);
  for (int i = 0; i < G.n; ++i) ASSERT_EQ(ours.sink[i], ref.sink[i]) << "node " << i;
}

Graph randomSparse(std::mt19937& rng, int n, int m, int64_t maxCap) {
  Graph G{n, std::vector<int64_t>(n), std::vector<int64_t>(n), {}};
  std::uniform_int_distribution<int> node(0, n - 1), coin(0, 3);
  std::uniform_int_distribution<int64_t> cap(0, maxCap);
  for (int i = 0; i < n; ++i) {
    // About a quarter of the nodes get each terminal, drawn separately, so a node may have both or
    // neither.
    if (coin(rng) == 0) G.src[i] = cap(rng);
    if (coin(rng) == 0) G.snk[i] = cap(rng);
  }
  for (int k = 0; k < m; ++k) {
    const int a = node(rng), b = node(rng);
    // Self-loops are skipped, so the graph can have fewer than m edges.
    if (a != b) G.edges.push_back({a, b, cap(rng)});
  }
  return G;
}

// A 4-connected grid with link weights up to 2^27 and terminals up to 2^30, as in a cut.
Graph grid(std::mt19937& rng, int w, int h) {
  Graph G{w * h, std::vector<int64_t>(w * h), std::vector<int64_t>(w * h), {}};
  std::uniform_int_distribution<int64_t> link(0, int64_t{1} << 27), term(0, int64_t{1} << 30);
  for (int i = 0; i < w * h; ++i) {
    // The left half leans to the source and the right half to the sink, with the opposite pull 64
    // times weaker in range, so the cut tends to run near the middle.
    G.src[i] = (i % w) < w / 2 ? term(rng) : term(rng) / 64;
    G.snk[i] = (i % w) >= w / 2 ? term(rng) : term(rng) / 64;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (y + 1 < h) G.edges.push_back({y * w + x, (y + 1) * w + x, link(rng)});
      if (x + 1 < w) G.edges.push_back({y * w + x, y * w + x + 1, link(rng)});
    }
  return G;
}

TEST(MaxFlow, SingleNodeKeepsItsSurplus) {
  Fgraph g;
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 1, 0), 0);
  qfvideomskd_Add_Node(&g);
  qfvideomskd_Set_t_Weight(&g, 0, 5, 3);
  ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g), 0);
  // min(5, 3) passes straight from source to sink through the node, and the remaining 2 is its
  // positive residual.
  EXPECT_EQ(g.flow, 3);
  EXPECT_EQ(g.nodes[0].residual, 2);
  EXPECT_EQ(qfvideomskd_NodeInSink(&g, 0), 0);
  qfvideomskd_Free_Fgraph(nullptr, &g);
}

TEST(MaxFlow, TwoNodesSaturateTheirLink) {
  Fgraph g;
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 2, 2), 0);
  qfvideomskd_Add_Node(&g);
  qfvideomskd_Add_Node(&g);
  qfvideomskd_Set_t_Weight(&g, 0, 10, 0);
  qfvideomskd_Set_t_Weight(&g, 1, 0, 10);
  qfvideomskd_Add_Edge(&g, 0, 1, 4, 4);
  ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g), 0);
  EXPECT_EQ(g.flow, 4);
  EXPECT_EQ(qfvideomskd_NodeInSink(&g, 0), 0);
  // The link is full at 4 with 6 left at either end, so node 1 can still reach the sink but node 0
  // cannot.
  EXPECT_EQ(qfvideomskd_NodeInSink(&g, 1), 1);
  qfvideomskd_Free_Fgraph(nullptr, &g);
}

TEST(MaxFlow, ZeroResidualsLeaveEveryNodeOnTheSourceSide) {
  // With no terminal weights nothing can reach the sink, so the links do not matter.
  Graph G{6, std::vector<int64_t>(6), std::vector<int64_t>(6), {{0, 1, 5}, {1, 2, 5}, {3, 4, 1}}};
  const Result r = solveOurs(G);
  EXPECT_EQ(r.flow, 0);
  for (bool s : r.sink) EXPECT_FALSE(s);
}

TEST(MaxFlow, RefusesGraphsAboveTheNodeLimitBeforeTouchingThem) {
  Fgraph g;
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, VMSKD_MAX_GRAPH_NODES + 1, 0), 0);
  // No node has been added, so the refusal rests on the allocated size rather than the node count.
  EXPECT_EQ(qfvideomskd_MaxFlow(nullptr, &g), VMSKD_ERR_GRAPH_SIZE);
  EXPECT_EQ(g.cellBlocks, nullptr);
  qfvideomskd_Free_Fgraph(nullptr, &g);
  EXPECT_EQ(qfvideomskd_MaxFlow(nullptr, nullptr), VMSKD_ERR_NULL);
}

TEST(MaxFlow, FailedAdditionsCountButAreNeverTouched) {
  Fgraph g;
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 2, 2), 0);
  EXPECT_EQ(qfvideomskd_Add_Node(&g), 0);
  EXPECT_EQ(qfvideomskd_Add_Node(&g), 1);
  EXPECT_EQ(qfvideomskd_Add_Node(&g), -1);
  EXPECT_EQ(g.nodeCount, 3u);
  EXPECT_EQ(qfvideomskd_Set_t_Weight(&g, 2, 1, 0), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Add_Edge(&g, 0, 2, 1, 1), 0);  // dropped: node 2 does not exist
  EXPECT_EQ(qfvideomskd_Add_Edge(&g, 0, 1, 1, 1), 0);  // dropped: arcs are full
  // Both dropped edges still advanced the count by two arcs, past the two allocated.
  EXPECT_EQ(g.arcCount, 4u);
  qfvideomskd_Set_t_Weight(&g, 0, 3, 0);
  qfvideomskd_Set_t_Weight(&g, 1, 0, 3);
  EXPECT_EQ(qfvideomskd_MaxFlow(nullptr, &g), 0);  // initialises only the 2 real nodes
  // Node 0 has supply and node 1 has demand, but neither edge was stored, so nothing flows.
  EXPECT_EQ(g.flow, 0);
  qfvideomskd_Free_Fgraph(nullptr, &g);
}

TEST(MaxFlow, MatchesReferenceOnRandomSparseGraphs) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(rng() % 60);
    // Capacities up to 20 make tied cuts likely; the other rounds go up to 2^30.
    expectSame(randomSparse(rng, n, static_cast<int>(rng() % (4 * n)), round % 2 ? 20 : (int64_t{1} << 30)));
  }
}

TEST(MaxFlow, MatchesReferenceOnCutLikeGrids) {
  std::mt19937 rng(99);
  // The grids grow from 8 x 6 to 41 x 28.
  for (int round = 0; round < 12; ++round) expectSame(grid(rng, 8 + round * 3, 6 + round * 2));
}

TEST(MaxFlow, MatchesReferenceOnDegenerateGraphs) {
  std::mt19937 rng(7);
  // No edges at all, parallel edges, and two disconnected parts.
  Graph none = randomSparse(rng, 20, 0, 50);
  expectSame(none);
  // Parallel links add up: 2 + 3 = 5 from node 0 to 1 and 4 + 4 = 8 from 1 to 2, so the flow is 5.
  Graph parallel{3, {9, 0, 0}, {0, 0, 9}, {{0, 1, 2}, {0, 1, 3}, {1, 2, 4}, {1, 2, 4}}};
  expectSame(parallel);
  Graph parts = randomSparse(rng, 30, 60, 40);
  for (auto& e : parts.edges)
    if ((e.a < 15) != (e.b < 15)) e.c = 0;
  expectSame(parts);
}

}  // namespace
