// Numbers as text for people and peers: the shortest digits that read back
// to the same double, with ".0" on integral values.
#pragma once

#include <string>

namespace twk {

// Fixed notation from 0.0001 up to 2^53 (and for zero), the shortest
// scientific form otherwise (1e-05); "nan", "inf" and "-inf" for the
// values that have no digits.
void appendShortestDecimal(std::string &out, double value);
std::string shortestDecimal(double value);

} // namespace twk
