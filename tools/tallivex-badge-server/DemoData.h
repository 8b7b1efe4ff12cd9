#pragma once

class TBadgeStore;

// A handful of users, domains and schedules for a first look at the
// administration tool. Only an empty database is seeded; returns whether it was.
bool SeedDemoData(TBadgeStore &store);

// Count made-up users for benchmarks and large demos: distinct badge IDs
// from 1000000 on, distinct account names, a few domains. Only an empty user
// table is filled, in one transaction; returns whether it was.
bool SeedSyntheticUsers(TBadgeStore &store, int count);
