// The slide show needs no effects library: this file is kept for pages that still load it.
