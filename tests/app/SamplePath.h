// Checks that the TCP positions of a sample file lie on the path the robot was sent along: the
// straight segments of a line move or the circle of a circle move. Pure functions on the file's
// lines, so they are tested on their own.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kel::apptest {

using Point = std::array<double, 3>;

// What a check found: how many rows it read, how many of them were on the way (farther than the
// tolerance from every point the path was given by, so the robot was moving there), and one text
// per row that could not be read or lies off the path.
struct PathCheck {
    std::size_t rows = 0;
    std::size_t onTheWay = 0;
    std::vector<std::string> faults;
};

namespace samplepath {

inline Point minus(const Point& a, const Point& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

inline double dot(const Point& a, const Point& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline Point cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double length(const Point& a) {
    return std::sqrt(dot(a, a));
}

// Fields 2 to 4 of a sample line (pose elements 0, 1 and 2); the line has its 7 fields.
inline std::optional<Point> positionOf(const std::string& line) {
    std::istringstream in(line);
    std::string field;
    std::vector<double> values;
    while (std::getline(in, field, ',')) {
        std::size_t used = 0;
        try {
            values.push_back(std::stod(field, &used));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (used != field.size()) {
            return std::nullopt;
        }
    }
    if (values.size() != 7) {
        return std::nullopt;
    }
    return Point{values[1], values[2], values[3]};
}

inline double distanceToSegment(const Point& p, const Point& a, const Point& b) {
    const Point ab = minus(b, a);
    const double span = dot(ab, ab);
    const double along =
        span > 0.0 ? std::fmin(1.0, std::fmax(0.0, dot(minus(p, a), ab) / span)) : 0.0;
    const Point nearest = {a[0] + ab[0] * along, a[1] + ab[1] * along, a[2] + ab[2] * along};
    return length(minus(p, nearest));
}

// How far p is from the circle through a, b and c; nullopt when the three span no circle.
inline std::optional<double> distanceToCircle(const Point& p, const Point& a, const Point& b,
                                              const Point& c) {
    const Point ab = minus(b, a);
    const Point ac = minus(c, a);
    const Point normal = cross(ab, ac);
    const double n2 = dot(normal, normal);
    if (!(n2 > 0.0)) {
        return std::nullopt;
    }
    const Point w = {ab[0] * dot(ac, ac) - ac[0] * dot(ab, ab),
                     ab[1] * dot(ac, ac) - ac[1] * dot(ab, ab),
                     ab[2] * dot(ac, ac) - ac[2] * dot(ab, ab)};
    const Point offset = cross(w, normal);
    const Point centre = {a[0] - offset[0] / (2 * n2), a[1] - offset[1] / (2 * n2),
                          a[2] - offset[2] / (2 * n2)};
    const double radius = length(minus(a, centre));
    const Point fromCentre = minus(p, centre);
    const double offPlane = dot(fromCentre, normal) / std::sqrt(n2);
    const Point inPlane = {fromCentre[0] - offPlane * normal[0] / std::sqrt(n2),
                           fromCentre[1] - offPlane * normal[1] / std::sqrt(n2),
                           fromCentre[2] - offPlane * normal[2] / std::sqrt(n2)};
    return std::hypot(offPlane, length(inPlane) - radius);
}

template <typename Distance>
PathCheck checkRows(const std::vector<std::string>& lines, const std::vector<Point>& given,
                    double tolerance, Distance distance) {
    PathCheck check;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        ++check.rows;
        const auto p = positionOf(lines[n]);
        if (!p) {
            check.faults.push_back("line " + std::to_string(n) + " is no sample: " + lines[n]);
            continue;
        }
        const double off = distance(*p);
        if (!(off <= tolerance)) {
            check.faults.push_back("line " + std::to_string(n) + " lies " + std::to_string(off) +
                                   " off the path: " + lines[n]);
        }
        bool atGiven = false;
        for (const auto& g : given) {
            atGiven = atGiven || length(minus(*p, g)) <= tolerance;
        }
        check.onTheWay += atGiven ? 0 : 1;
    }
    return check;
}

}  // namespace samplepath

// Every row on the straight segments from corner to corner (at least one corner).
inline PathCheck checkLineRows(const std::vector<std::string>& lines,
                               const std::vector<Point>& corners, double tolerance) {
    return samplepath::checkRows(lines, corners, tolerance, [&corners](const Point& p) {
        double nearest = samplepath::length(samplepath::minus(p, corners.front()));
        for (std::size_t i = 1; i < corners.size(); ++i) {
            nearest =
                std::fmin(nearest, samplepath::distanceToSegment(p, corners[i - 1], corners[i]));
        }
        return nearest;
    });
}

// Every row on the circle through start, via and end. Three points that span no circle leave
// every row off it.
inline PathCheck checkCircleRows(const std::vector<std::string>& lines, const Point& start,
                                 const Point& via, const Point& end, double tolerance) {
    return samplepath::checkRows(lines, {start, via, end}, tolerance, [&](const Point& p) {
        return samplepath::distanceToCircle(p, start, via, end).value_or(HUGE_VAL);
    });
}

}  // namespace kel::apptest
