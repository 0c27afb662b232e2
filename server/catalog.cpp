#include "catalog.h"

#include "app.h"

void seed(App&) {
  // The first-run data is added together with the catalogue records.
}
