// Three-dimensional border control.
