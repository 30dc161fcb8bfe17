// SPDX-License-Identifier: MIT
// A route as the receiver follows it: points of latitude and longitude, the
// position and heading at a distance driven along it.
#ifndef BOX_SIM_ROUTE_H
#define BOX_SIM_ROUTE_H

#include <string>
#include <vector>

#include "scenario.h"

namespace boxsim {

// Great-circle distance in metres and initial bearing in degrees.
double distance_m(const LatLon& a, const LatLon& b);
double bearing_deg(const LatLon& a, const LatLon& b);

class Route {
public:
    explicit Route(std::vector<LatLon> points);
    double length_m() const { return total; }
    // The point `metres` along the route (its end beyond), and the heading
    // of the leg it is on.
    LatLon at(double metres, double* course) const;

private:
    std::vector<LatLon> points;
    std::vector<double> from_start;  // metres to each point
    double total = 0;
};

// The track points of a GPX file (<trkpt> or <rtept>, lat and lon
// attributes), in order. False with *why when it cannot be read or holds
// fewer than two.
bool read_gpx(const std::string& path, std::vector<LatLon>* points, std::string* why);

}  // namespace boxsim

#endif
