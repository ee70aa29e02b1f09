// What the chart says of each event and each arrow: the lesson's own words, with every
// piece of text from the trace made printable.
#pragma once

#include "timeline.hpp"

#include <string>
#include <vector>

namespace timeline::words {

// Who was at the keyboard while the run was recorded: a learner, or the tour playing the
// lesson with nobody typing.
enum class Keyboard { learner, tour };

// Where a release came from when no traced event made it: the keyboard (a line typed, read
// by a call that waited for it), a key of the terminal that sends a signal (si_code
// SI_KERNEL), or a sender the trace names by pid only. The chart's rows, its list of
// arrows, the trace events' args and the page's hover text all say these same words.
struct Origin {
    enum class From { none, typed, key, untraced } from = From::none;
    // you typed "yes\n"; the tour typed "yes\n"; Ctrl-C; the tour pressed Ctrl-C;
    // SIGCONT from pid 77, not traced (fg sends this); SIGTERM from pid 77, not traced.
    std::string words;
};

// By event: where what released it (a read's line, a signal) came from, when that was
// outside the traced processes; an ignored signal says where it came from too.
std::vector<Origin> outside_origins(const Timeline& t, Keyboard keyboard);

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
