// The first-run data of a new database.
#include "app.h"
#include "catalog.h"

void seed(App&) {
  // Filled in with the seeded floor and catalogue.
}
