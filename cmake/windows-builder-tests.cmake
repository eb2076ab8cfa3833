# tests come here
