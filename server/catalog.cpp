#include "catalog.h"

#include "app.h"
#include "http.h"

Json getTariffs(App&, Req&) { throw apiErr(501, "not built yet"); }
Json createTariff(App&, Req&) { throw apiErr(501, "not built yet"); }
Json updateTariff(App&, Req&) { throw apiErr(501, "not built yet"); }
Json deleteTariff(App&, Req&) { throw apiErr(501, "not built yet"); }
Json getStations(App&, Req&) { throw apiErr(501, "not built yet"); }
Json createStation(App&, Req&) { throw apiErr(501, "not built yet"); }
Json reorderStations(App&, Req&) { throw apiErr(501, "not built yet"); }
Json updateStation(App&, Req&) { throw apiErr(501, "not built yet"); }
Json deleteStation(App&, Req&) { throw apiErr(501, "not built yet"); }
Json getProducts(App&, Req&) { throw apiErr(501, "not built yet"); }
Json createProduct(App&, Req&) { throw apiErr(501, "not built yet"); }
Json updateProduct(App&, Req&) { throw apiErr(501, "not built yet"); }
Json deleteProduct(App&, Req&) { throw apiErr(501, "not built yet"); }
Json getCategories(App&, Req&) { throw apiErr(501, "not built yet"); }
Json saveCategory(App&, Req&) { throw apiErr(501, "not built yet"); }
Json deleteCategory(App&, Req&) { throw apiErr(501, "not built yet"); }
