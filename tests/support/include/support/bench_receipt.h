// What the benchmarks of the broker and the chain share: the 10-line receipt
// they send and the percentiles they report.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace test_support {

// The body of a 10-line receipt whose lines carry `id`.
inline std::string benchReceiptBody(const std::string &id) {
    nlohmann::json b = {{"lines", nlohmann::json::array()}, {"message1", "Hvala"}};
    for (int i = 0; i < 10; ++i) {
        b["lines"].push_back({{"text", "Artikal " + std::to_string(i) + " " + id},
                              {"price", 12.5},
                              {"tax_rate", 18}});
    }
    return b.dump();
}

// The value that a share `p` of `v` (0.5: the median, 0.99) is not above.
inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

} // namespace test_support
