#pragma once
// Typed knowledge records for the benchmarks, made from the seeded generator of bench_data.hpp.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/bench_data.hpp"
#include "protocol/candidate.hpp"

namespace nuv::bench {

// One evidence hit of a few hundred bytes: a passage with its lines, source spans and now and then a figure.
inline protocol::Candidate candidate(Random& r, std::size_t order) {
    protocol::Candidate c;
    c.id = static_cast<std::int64_t>(r.below(1u << 30));
    c.document_id = static_cast<std::int64_t>(r.below(10000));
    c.path = "D:\\资料\\" + sentence(r, 2) + ".md";
    if (r.below(3) == 0) c.source_path = "D:\\资料\\" + sentence(r, 2) + ".pdf";
    c.title = sentence(r, 3);
    c.heading = sentence(r, 4);
    c.content = sentence(r, 40 + r.below(80));
    c.start_line = 1 + r.below(4000);
    c.end_line = c.start_line + r.below(30);
    const std::uint64_t start = r.below(200000);
    c.source_ranges = {{start, start + 200 + r.below(2000)}};
    for (std::size_t i = 0, n = 1 + r.below(3); i < n; ++i)
        c.source_spans.push_back({start + i * 100, start + i * 100 + 90, c.start_line + i, 1, c.start_line + i, 40});
    if (r.below(8) == 0) c.figures.push_back({"fig-" + std::to_string(order), "D:\\img\\a.png", sentence(r, 3), 2});
    c.bm25 = 10 * r.unit();
    c.score = r.unit();
    c.order = order;
    c.hash = "sha256:" + std::to_string(r.next());
    return c;
}

}  // namespace nuv::bench
