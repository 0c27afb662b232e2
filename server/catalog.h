// The floor and buffet catalogue: tariffs, stations, categories, products,
// stock movements, and the first-run data of a new database.
#pragma once

#include "util.h"

struct App;

// Fills a new database with the ready-to-use floor and catalogue once; does
// nothing when the database carries the "seeded" marker.
void seed(App& app);

struct Req;

// Endpoints.
Json getTariffs(App& app, Req& r);
Json createTariff(App& app, Req& r);
Json updateTariff(App& app, Req& r);
Json deleteTariff(App& app, Req& r);
Json getStations(App& app, Req& r);
Json createStation(App& app, Req& r);
Json reorderStations(App& app, Req& r);
Json updateStation(App& app, Req& r);
Json deleteStation(App& app, Req& r);
Json getProducts(App& app, Req& r);
Json createProduct(App& app, Req& r);
Json updateProduct(App& app, Req& r);
Json deleteProduct(App& app, Req& r);
Json getCategories(App& app, Req& r);
Json saveCategory(App& app, Req& r);  // POST (no id) and PUT /{id}
Json deleteCategory(App& app, Req& r);
