#pragma once

class TBadgeStore;

// A handful of users, domains and schedules for a first look at the
// administration tool. Only an empty database is seeded; returns whether it was.
bool SeedDemoData(TBadgeStore &store);
