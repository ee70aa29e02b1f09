// What the chart says of each event and each arrow: the lesson's own words, with every
// piece of text from the trace made printable.
#pragma once

#include "timeline.hpp"

#include <string>

namespace timeline::words {

// "12.30 s", "0.20 s", "0.42 ms"
std::string seconds(Micros micros);
// "30 s", "0.2 s", "1.5 s": a duration the program asked for.
std::string asked_seconds(Micros micros);

// What a descriptor names: "myfifo", "pipe", "socket", or "stdin" for a standard descriptor
// that leads to no other traced process.
std::string object_name(const Objects& objects, const Descriptor& descriptor, bool between_traced);

// The row of an event; between_traced tells whether its descriptor leads to another traced
// process.
std::string describe(const Timeline& t, const Event& event, bool between_traced = true);

// The sentence after an arrow's ends in the list: "the data written is read", "queued 1.52 s,
// taken by msgrcv".
std::string sentence(const Timeline& t, const Arrow& arrow);

}  // namespace timeline::words
