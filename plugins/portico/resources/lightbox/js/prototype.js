// The slide show needs no framework: this file is kept for pages that still load it.
