// The floor and buffet catalogue: tariffs, stations, categories, products,
// stock movements, and the first-run data of a new database.
#pragma once

struct App;

// Fills a new database with the ready-to-use floor and catalogue once; does
// nothing when the database carries the "seeded" marker.
void seed(App& app);
