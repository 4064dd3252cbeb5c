// The one source of each layer's link check (cmake/TwkLayers.cmake): the
// shared object it builds holds the whole layer, and this file adds nothing.
