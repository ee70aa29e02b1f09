// The two ways ipc_costs shows its figures: a table with bars, or one JSON object.
#pragma once

#include "cpu_choice.hpp"
#include "measure.hpp"
#include "trust.hpp"

#include <cstdio>
#include <string>
#include <vector>

struct Report {
    std::string cpu_model, machine, kernel, date;
    int cpus_online = 0;
    CpuChoice cpus;                         // where the two sides ran, and why
    double reading_cost_ns = 0;
    bool quick = false;
    long pause_us = 0;                      // the sleep after every sample; 0: none
    double load_start = -1, load_end = -1;  // 1-minute load averages; negative: unknown
    std::string governor;                   // of the measuring CPU; empty: none shown
    std::string virtual_machine;            // what says it is one; empty: nothing does
    std::vector<Figure> figures;
    Trust trust;                            // whether the machine was quiet enough
};

// The table, ranked by cost within each kind of figure (rank_by_median), in at most 80
// columns. Bars use block characters when the locale's character set is UTF-8, and # and -
// otherwise. Rows of one rank, whose medians' confidence intervals overlap, are joined by a
// bracket and listed in the order measured, and a note under the table says how many there are.
// On a machine too busy for the figures to be trusted, the first lines say so, and why.
void print_table(const Report& report, bool utf8, std::FILE* out);
void print_json(const Report& report, std::FILE* out);

// The name of a figure's mechanism for people ("socket pair 4 KiB", "msg queue 80 B").
std::string figure_label(const Figure& figure);
