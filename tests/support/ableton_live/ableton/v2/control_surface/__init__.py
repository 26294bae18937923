# Stand-in for the newer control-surface framework's base class.
from stub_surface import surface_class

ControlSurface = surface_class("ableton.v2")
